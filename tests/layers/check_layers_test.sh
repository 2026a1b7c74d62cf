#!/usr/bin/env bash
# The layer check against small trees: each case is one file in one layer including one
# header; upward includes must fail the check, downward ones pass it.
set -euo pipefail
check="$1"
cases=(
  # file                                      include                              expect
  "src/domain/services/a.hpp                   application/commands/mod.hpp         fail"
  "src/domain/repositories/b.hpp               platform/bridge.hpp                  fail"
  "src/platform/c.hpp                          domain/entities/json.hpp             fail"
  "src/platform/plugins/d.cpp                  infrastructure/database/x.hpp        fail"
  "src/infrastructure/database/e.cpp           application/commands/mod.hpp         fail"
  "src/base/f.hpp                              platform/runtime.hpp                 fail"
  "src/infrastructure/database/g.cpp           domain/services/sql_identifiers.hpp  pass"
  "src/application/commands/h.cpp              infrastructure/database/pool.hpp     pass"
  "src/platform/i.cpp                          base/json.hpp                        pass"
  "src/lib.cpp                                 application/commands/mod.hpp         pass"
)
failures=0
for c in "${cases[@]}"; do
  read -r file include expect <<<"$c"
  tree=$(mktemp -d)
  mkdir -p "$tree/$(dirname "$file")"
  printf '#pragma once\n#include "%s"\n' "$include" >"$tree/$file"
  if "$check" "$tree" >/dev/null 2>&1; then got=pass; else got=fail; fi
  rm -rf "$tree"
  if [ "$got" != "$expect" ]; then
    echo "FAIL: $file including $include: expected $expect, got $got"; failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "all ${#cases[@]} cases behave"
exit "$failures"
