# Throwaway servers for the test suites, on free loopback ports, stopped on exit.
# Sourced by scripts/test; exports the addresses the suites read:
#   ZENTROVA_TEST_PG_HOST/PORT/USER   PostgreSQL 15 (trust auth, TLS on)
#   ZENTROVA_TEST_PG_SECRET_USER/PASSWORD  a role that must log in with a password (scram-sha-256)
#   ZENTROVA_TEST_REDIS_PORT          redis-server
#   ZENTROVA_TEST_MONGO_PORT          FerretDB (MongoDB wire protocol, SQLite storage, no auth)
#   ZENTROVA_TEST_CONGO_PORT          CongoDB (MongoDB wire protocol, in memory, no auth): the
#                                     aggregation stages FerretDB lacks
#   ZENTROVA_TEST_REDIS_SECURE_PORT, _TLS_PORT, _PASSWORD, _CA
#                                     a second redis-server with a per-run password (default
#                                     user and ACL users alice and capped: no LLEN, ZCARD,
#                                     SCARD) and TLS on _TLS_PORT with a certificate for
#                                     DNS:localhost only, signed by the per-run CA in _CA
#   DBUS_SESSION_BUS_ADDRESS          private session bus with an unlocked gnome-keyring
#   ZENTROVA_TEST_BROWSE_PG_DB        (load_browse_fixture) a database on that PostgreSQL with
#                                     `pgbench -i -s 1 --foreign-keys` and the "shop" schema of
#                                     tests/fixtures/browse/postgres_shop.sql
#   ZENTROVA_TEST_BROWSE_SQLITE       (load_browse_fixture) a SQLite file of the same shape

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

source "$(dirname "${BASH_SOURCE[0]}")/ferretdb.sh"
source "$(dirname "${BASH_SOURCE[0]}")/congodb.sh"

ZT_RUN=$(mktemp -d /tmp/zentrova-test.XXXXXX)
chmod 755 "$ZT_RUN"
ZT_PIDS=()
ZT_PG_DATA=""

stop_servers() {
  if [ -n "$ZT_PG_DATA" ]; then
    runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$ZT_PG_DATA" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  # Only the pids this shell took with $! as it started each server: never a process found
  # by name, which on a desktop may be the user's own keyring or another run's server.
  for pid in "${ZT_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  # A server writes its last log lines as it shuts down: removing its directory before it is
  # gone races those writes. Each gets a few seconds.
  local deadline=$(( $(date +%s) + 5 ))
  for pid in "${ZT_PIDS[@]}"; do
    while kill -0 "$pid" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do sleep 0.05; done
  done
  rm -rf "$ZT_RUN"
}
trap stop_servers EXIT

wait_until() {  # wait_until SECONDS command...
  local deadline=$(( $(date +%s) + $1 )); shift
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

start_postgres() {
  local bin=/usr/lib/postgresql/15/bin
  local dir="$ZT_RUN/pg"
  mkdir -p "$dir"; chown postgres:postgres "$dir"
  ZT_PG_DATA="$dir/data"
  runuser -u postgres -- "$bin/initdb" -D "$ZT_PG_DATA" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; return 1; }
  # A self-signed certificate so that sslmode=require connections are exercised.
  openssl req -new -x509 -days 2 -nodes -subj "/CN=localhost" -keyout "$ZT_PG_DATA/server.key" \
    -out "$ZT_PG_DATA/server.crt" >/dev/null 2>&1
  chown postgres:postgres "$ZT_PG_DATA/server.key" "$ZT_PG_DATA/server.crt"; chmod 600 "$ZT_PG_DATA/server.key"
  # One role behind a password, so that a login without one gets the server's own refusal.
  { echo "host all zt_secret 127.0.0.1/32 scram-sha-256"; cat "$ZT_PG_DATA/pg_hba.conf"; } >"$dir/pg_hba.conf"
  mv "$dir/pg_hba.conf" "$ZT_PG_DATA/pg_hba.conf"; chown postgres:postgres "$ZT_PG_DATA/pg_hba.conf"
  ZENTROVA_TEST_PG_PORT=$(free_port)
  runuser -u postgres -- "$bin/pg_ctl" -D "$ZT_PG_DATA" -l "$dir/server.log" -w -t 30 -o \
    "-p $ZENTROVA_TEST_PG_PORT -k $dir -c listen_addresses=127.0.0.1 -c ssl=on -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" \
    start >/dev/null || { cat "$dir/server.log" >&2; return 1; }
  ZENTROVA_TEST_PG_SECRET_PASSWORD=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  psql -h 127.0.0.1 -p "$ZENTROVA_TEST_PG_PORT" -U postgres -d postgres -q -v ON_ERROR_STOP=1 \
    -c "CREATE ROLE zt_secret LOGIN PASSWORD '$ZENTROVA_TEST_PG_SECRET_PASSWORD'" >/dev/null || return 1
  export ZENTROVA_TEST_PG_HOST=127.0.0.1 ZENTROVA_TEST_PG_PORT ZENTROVA_TEST_PG_USER=postgres
  export ZENTROVA_TEST_PG_SECRET_USER=zt_secret ZENTROVA_TEST_PG_SECRET_PASSWORD
}

start_redis() {
  mkdir -p "$ZT_RUN/redis"
  ZENTROVA_TEST_REDIS_PORT=$(free_port)
  # More logical databases than the default 16: suites that run in parallel each flush one of their own.
  redis-server --port "$ZENTROVA_TEST_REDIS_PORT" --bind 127.0.0.1 --save '' --appendonly no --databases 32 \
    --dir "$ZT_RUN/redis" --daemonize no --logfile "$ZT_RUN/redis/log" &
  ZT_PIDS+=("$!")
  wait_until 10 redis-cli -p "$ZENTROVA_TEST_REDIS_PORT" ping || return 1
  export ZENTROVA_TEST_REDIS_PORT
}

start_redis_secure() {
  local dir="$ZT_RUN/redis-secure"
  mkdir -p "$dir"; chmod 700 "$dir"
  # A CA and a server certificate made for this run; the certificate names localhost only,
  # so connecting by IP address must fail verification.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zentrova test CA" \
    -keyout "$dir/ca.key" -out "$dir/ca.crt" >/dev/null 2>&1 || return 1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$dir/server.key" -out "$dir/server.csr" \
    >/dev/null 2>&1 || return 1
  printf 'subjectAltName=DNS:localhost\n' >"$dir/san.ext"
  openssl x509 -req -days 2 -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial \
    -extfile "$dir/san.ext" -out "$dir/server.crt" >/dev/null 2>&1 || return 1
  ZENTROVA_TEST_REDIS_PASSWORD=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  ZENTROVA_TEST_REDIS_SECURE_PORT=$(free_port)
  ZENTROVA_TEST_REDIS_TLS_PORT=$(free_port)
  # The password goes in a private file, not on a command line other users can read.
  cat >"$dir/redis.conf" <<EOF
port $ZENTROVA_TEST_REDIS_SECURE_PORT
tls-port $ZENTROVA_TEST_REDIS_TLS_PORT
tls-cert-file $dir/server.crt
tls-key-file $dir/server.key
tls-ca-cert-file $dir/ca.crt
tls-auth-clients no
bind 127.0.0.1
save ""
appendonly no
dir $dir
daemonize no
logfile $dir/log
requirepass $ZENTROVA_TEST_REDIS_PASSWORD
user alice on >$ZENTROVA_TEST_REDIS_PASSWORD ~* &* +@all
user capped on >$ZENTROVA_TEST_REDIS_PASSWORD ~* &* +@all -llen -zcard -scard
EOF
  chmod 600 "$dir/redis.conf"
  redis-server "$dir/redis.conf" &
  ZT_PIDS+=("$!")
  REDISCLI_AUTH="$ZENTROVA_TEST_REDIS_PASSWORD" wait_until 10 redis-cli -p "$ZENTROVA_TEST_REDIS_SECURE_PORT" ping ||
    { cat "$dir/log" >&2; return 1; }
  ZENTROVA_TEST_REDIS_CA="$dir/ca.crt"
  export ZENTROVA_TEST_REDIS_SECURE_PORT ZENTROVA_TEST_REDIS_TLS_PORT ZENTROVA_TEST_REDIS_PASSWORD ZENTROVA_TEST_REDIS_CA
}

start_keyring() {
  # HOME and XDG_RUNTIME_DIR first: gnome-keyring keeps its files there.
  export HOME="$ZT_RUN/home" XDG_RUNTIME_DIR="$ZT_RUN/xdg-run"
  mkdir -p "$HOME"; mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  # Both daemons run in the foreground as children of this shell, so $! is the pid to end on
  # exit; a daemon that forks away could only be found again by name.
  dbus-daemon --session --nofork --print-address=1 >"$ZT_RUN/dbus.address" 2>/dev/null &
  local bus=$!
  ZT_PIDS+=("$bus")
  wait_until 10 test -s "$ZT_RUN/dbus.address" || return 1
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$ZT_RUN/dbus.address")
  # The keyring password is made per run; it protects nothing beyond this run.
  head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$ZT_RUN/keyring.env" 2>/dev/null &
  local keyring=$!
  ZT_PIDS+=("$keyring")
  local deadline=$(( $(date +%s) + 10 ))
  until keyring_serving; do
    kill -0 "$keyring" 2>/dev/null || return 1
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# True once the private bus has the Secret Service.
keyring_serving() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

start_mongo() {
  ensure_ferretdb || return 1
  local dir="$ZT_RUN/mongo"
  mkdir -p "$dir/data" "$dir/state"
  ZENTROVA_TEST_MONGO_PORT=$(free_port)
  # The debug port is taken from the free range too: FerretDB exits when its default is busy.
  (cd "$dir" && exec "$ZT_FERRETDB_BIN" --handler=sqlite --sqlite-url="file:$dir/data/" \
    --listen-addr="127.0.0.1:$ZENTROVA_TEST_MONGO_PORT" --telemetry=disable --log-level=warn \
    --debug-addr=127.0.0.1:0 --state-dir="$dir/state" >"$dir/server.log" 2>&1) &
  ZT_PIDS+=("$!")
  wait_until 30 bash -c "exec 3<>/dev/tcp/127.0.0.1/$ZENTROVA_TEST_MONGO_PORT" ||
    { cat "$dir/server.log" >&2; return 1; }
  # Tests that freeze a server start one of their own from the same binary.
  ZENTROVA_TEST_FERRETDB_BIN="$ZT_FERRETDB_BIN"
  export ZENTROVA_TEST_MONGO_PORT ZENTROVA_TEST_FERRETDB_BIN
}

start_congo() {
  ensure_congodb || return 1
  local dir="$ZT_RUN/congo"
  mkdir -p "$dir"
  (exec node "$ZT_CONGODB_DIR/start-congo.mjs" 0 >"$dir/server.log" 2>&1) &
  ZT_PIDS+=("$!")
  wait_until 30 grep -q '^READY ' "$dir/server.log" || { cat "$dir/server.log" >&2; return 1; }
  ZENTROVA_TEST_CONGO_PORT=$(sed -n 's/^READY \([0-9]*\).*/\1/p' "$dir/server.log" | head -1)
  export ZENTROVA_TEST_CONGO_PORT
}

# The database the browsing views are tried on (table viewer, ER diagram, charts): pgbench's
# tables with their foreign keys and the shop schema, plus a SQLite file of the same shape.
load_browse_fixture() {
  local fixtures db=zt_browse
  fixtures="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/fixtures/browse" && pwd)"
  psql -h 127.0.0.1 -p "$ZENTROVA_TEST_PG_PORT" -U postgres -d postgres -q -v ON_ERROR_STOP=1 \
    -c "CREATE DATABASE $db" >/dev/null || return 1
  pgbench -h 127.0.0.1 -p "$ZENTROVA_TEST_PG_PORT" -U postgres -i -s 1 --foreign-keys -q "$db" \
    >"$ZT_RUN/pgbench-init.log" 2>&1 || { cat "$ZT_RUN/pgbench-init.log" >&2; return 1; }
  psql -h 127.0.0.1 -p "$ZENTROVA_TEST_PG_PORT" -U postgres -d "$db" -q -v ON_ERROR_STOP=1 \
    -f "$fixtures/postgres_shop.sql" >/dev/null || return 1
  ZENTROVA_TEST_BROWSE_SQLITE="$ZT_RUN/browse/shop.db"
  mkdir -p "$ZT_RUN/browse"
  sqlite3 -bail "$ZENTROVA_TEST_BROWSE_SQLITE" <"$fixtures/sqlite_shop.sql" || return 1
  export ZENTROVA_TEST_BROWSE_PG_DB=$db ZENTROVA_TEST_BROWSE_SQLITE
}
