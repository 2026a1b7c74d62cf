# FerretDB, the MongoDB-wire server the test suites run against. Sourced by scripts/setup
# and scripts/test-servers.sh. It is built from the Go module proxy once per machine into a
# cache keyed by its version; the path is fixed when this file is sourced, so a HOME that a
# test run replaces later still finds the build.
ZT_FERRETDB_VERSION=v1.24.2
ZT_FERRETDB_DIR="${ZENTROVA_TOOL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zentrova}/ferretdb-$ZT_FERRETDB_VERSION"
ZT_FERRETDB_BIN="$ZT_FERRETDB_DIR/ferretdb"

# The peer scripts live in the shared folder beside the repository.
zt_mongo_peer_dir() {
  local repo
  repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  for d in "$repo/../shared/reference/mongo-peer" /work/shared/reference/mongo-peer; do
    [ -f "$d/build-ferretdb.sh" ] && { echo "$d"; return 0; }
  done
  return 1
}

ensure_ferretdb() {
  [ -x "$ZT_FERRETDB_BIN" ] && return 0
  if ! command -v go >/dev/null 2>&1; then
    if [ -x /usr/local/go/bin/go ]; then
      export PATH="$PATH:/usr/local/go/bin"
    else
      echo "FerretDB $ZT_FERRETDB_VERSION (the MongoDB test server) is built with Go, and no Go toolchain was found (go on PATH or /usr/local/go/bin)" >&2
      return 1
    fi
  fi
  local peer
  peer=$(zt_mongo_peer_dir) || { echo "mongo-peer scripts not found beside the repository (../shared/reference/mongo-peer)" >&2; return 1; }
  local log; log=$(mktemp)
  if ! bash "$peer/build-ferretdb.sh" "$ZT_FERRETDB_DIR" >"$log" 2>&1; then
    cat "$log" >&2; rm -f "$log"
    echo "building FerretDB $ZT_FERRETDB_VERSION failed" >&2
    return 1
  fi
  rm -f "$log"
}
