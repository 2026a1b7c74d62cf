# CongoDB, the second MongoDB-wire test server (an in-memory JavaScript server from npm), for
# the few listings FerretDB cannot give (TTL indexes). Sourced by scripts/setup and
# scripts/test-servers.sh. It is installed once per machine into a cache keyed by its version.
ZT_CONGO_VERSION=2.2.0
ZT_CONGO_DIR="${ZENTROVA_TOOL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zentrova}/congodb-$ZT_CONGO_VERSION"

ensure_congodb() {
  [ -f "$ZT_CONGO_DIR/start-congo.mjs" ] && [ -d "$ZT_CONGO_DIR/node_modules/@push.rocks/smartmongo" ] && return 0
  local peer
  peer=$(zt_mongo_peer_dir) || { echo "mongo-peer scripts not found beside the repository (../shared/reference/mongo-peer)" >&2; return 1; }
  local log; log=$(mktemp)
  if ! bash "$peer/install-congo.sh" "$ZT_CONGO_DIR" >"$log" 2>&1; then
    cat "$log" >&2; rm -f "$log"
    echo "installing CongoDB $ZT_CONGO_VERSION failed" >&2
    return 1
  fi
  rm -f "$log"
}
