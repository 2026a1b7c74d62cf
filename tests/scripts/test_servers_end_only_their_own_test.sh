#!/usr/bin/env bash
# The test servers' script ends only the processes it started. A keyring daemon that was
# already running (on a desktop, the user's own; here a stand-in whose command line names
# the daemon) outlives a run of start_keyring and its clean-up at exit, also when the
# daemon that run starts hands over and exits at once; the daemons the run did start are
# gone after it.
#
# usage: test_servers_end_only_their_own_test.sh path/to/scripts/test-servers.sh
set -euo pipefail
servers="$1"
work=$(mktemp -d)

bash -c 'exec -a gnome-keyring-daemon sleep 600' &
decoy=$!
cleanup() {
  kill "$decoy" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
until grep -q '^gnome-keyring-daemon' "/proc/$decoy/cmdline" 2>/dev/null; do sleep 0.05; done

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Running, and not a zombie (a container's first process may not reap orphans).
alive() { [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }

gone_soon() {
  for _ in $(seq 1 50); do alive "$1" || return 0; sleep 0.1; done
  return 1
}

# One run: source the script in a shell of its own, start the keyring, print the pids the
# run took as its own, and exit (which runs the script's clean-up).
run_keyring() {
  PATH="$1" bash -c 'source "$0"; start_keyring >/dev/null 2>&1; rc=$?; echo "$rc ${ZT_PIDS[*]}"' "$servers"
}

# A real keyring daemon beside the stand-in.
read -r rc pids <<<"$(run_keyring "$PATH")"
[ "$rc" -eq 0 ] || fail "start_keyring failed (status $rc)"
[ -n "$pids" ] || fail "the run took no pids as its own"
for pid in $pids; do
  [ "$pid" != "$decoy" ] || fail "the run took the stand-in as its own"
  gone_soon "$pid" || fail "pid $pid, started by the run, is still running after it"
done
alive "$decoy" || fail "the keyring daemon that ran before the test servers was ended by them"

# A daemon that hands over to one already running and exits: the run must not go looking
# for "its" daemon by name.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/gnome-keyring-daemon"
chmod +x "$work/bin/gnome-keyring-daemon"
read -r rc pids <<<"$(run_keyring "$work/bin:$PATH")"
[ "$rc" -ne 0 ] || fail "start_keyring reported a keyring that never served"
for pid in $pids; do [ "$pid" != "$decoy" ] || fail "the run took the stand-in as its own"; done
sleep 0.2
alive "$decoy" || fail "a run whose daemon handed over ended the keyring daemon that ran before it"

[ "$failures" -eq 0 ] && echo "ok: the test servers end only what they started"
exit $(( failures > 0 ))
