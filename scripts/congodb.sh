# CongoDB, the second MongoDB-wire test server: an in-memory JavaScript server that runs the
# aggregation stages FerretDB lacks ($lookup, $sample, $group $avg). Sourced by scripts/setup
# and scripts/test-servers.sh; installed from npm once per machine into a cache keyed by its
# version.
ZT_CONGODB_VERSION=2.2.0
ZT_CONGODB_DIR="${ZENTROVA_TOOL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zentrova}/congodb-$ZT_CONGODB_VERSION"

ensure_congodb() {
  [ -f "$ZT_CONGODB_DIR/start-congo.mjs" ] && [ -d "$ZT_CONGODB_DIR/node_modules/@push.rocks/smartmongo" ] && return 0
  local peer
  peer=$(zt_mongo_peer_dir) || { echo "mongo-peer scripts not found beside the repository (../shared/reference/mongo-peer)" >&2; return 1; }
  local log; log=$(mktemp)
  if ! bash "$peer/install-congo.sh" "$ZT_CONGODB_DIR" >"$log" 2>&1; then
    cat "$log" >&2; rm -f "$log"
    echo "installing CongoDB $ZT_CONGODB_VERSION failed" >&2
    return 1
  fi
  rm -f "$log"
}
