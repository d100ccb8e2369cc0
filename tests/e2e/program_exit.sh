#!/usr/bin/env bash
# The shipped program's exits: closing the window and the quit signals end it with 0; a
# configuration that fails to build ends it with 101 before any window exists.
# Usage: program_exit.sh <case> <program> [<broken-config program>]
set -u
case_name="$1"; program="$2"; broken="${3:-}"
source "$(dirname "$0")/../support/x11_windows.sh"
stderr_file=$(mktemp)
export XDG_DATA_HOME=$(mktemp -d) XDG_CACHE_HOME=$(mktemp -d)

# A failed case must not leave its program running: its window would confuse the tests after
# it, and its open output would hold the test runner until the time limit.
pid=""
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null' EXIT

fail() { echo "FAILED: $*" >&2; cat "$stderr_file" >&2; exit 1; }

case "$case_name" in
  close|sigterm|sigint)
    "$program" 2>"$stderr_file" &
    pid=$!
    window=$(window_of "$pid" '^Tessfold$') ||
      fail "no Tessfold window of the program appeared; $(describe_windows '^Tessfold$')"
    case "$case_name" in
      # The window manager may not manage the window yet; ask again until the program ends.
      close) for _ in $(seq 1 40); do
               wmctrl -i -c "$window" 2>/dev/null
               kill -0 "$pid" 2>/dev/null || break
               sleep 0.5
             done ;;
      sigterm) sleep 1; kill -TERM "$pid" ;;
      sigint) sleep 1; kill -INT "$pid" ;;
    esac
    timeout 20 tail --pid="$pid" -f /dev/null || fail "the program did not end"
    wait "$pid"; status=$?
    pid=""
    [ "$status" -eq 0 ] || fail "exit code $status, expected 0"
    ;;
  broken_config)
    "$broken" 2>"$stderr_file" &
    pid=$!
    shown=""
    while kill -0 "$pid" 2>/dev/null; do
      shown="$shown$(xdotool search --pid "$pid" 2>/dev/null)"
      sleep 0.05
    done
    wait "$pid"; status=$?
    pid=""
    [ "$status" -eq 101 ] || fail "exit code $status, expected 101"
    [ -z "$shown" ] || fail "a window was shown"
    grep -q 'panicked during creation' "$stderr_file" || fail "no 'panicked during creation' report"
    grep -q 'called `Result::unwrap()` on an `Err` value' "$stderr_file" || fail "no unwrap report"
    ;;
  *) fail "unknown case $case_name" ;;
esac
echo "passed: $case_name"
