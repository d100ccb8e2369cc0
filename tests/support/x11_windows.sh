# shellcheck shell=bash
# Shell helpers for tests that look for a program's windows on the X display. Source it.

# Prints the id of the first visible window of process <pid> whose title matches <title
# pattern>, waiting up to 30 s; fails if none appears in that time or the process ends first.
# xdotool is asked again and again instead of once with --sync: a search walks every window on
# the display and ends with an X error, empty-handed, when one of them vanishes midway, and any
# client of the display may remove a window at any moment.
# Usage: window_of <pid> <title pattern>
window_of() {
  local pid="$1" title="$2" deadline=$((SECONDS + 30)) found
  while [ "$SECONDS" -lt "$deadline" ]; do
    found=$(xdotool search --all --onlyvisible --pid "$pid" --name "$title" 2>/dev/null | head -n 1)
    [ -n "$found" ] && { echo "$found"; return 0; }
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

# Describes the windows titled <title pattern> and the processes showing them, for a failure
# report. Usage: describe_windows <title pattern>
describe_windows() {
  local window listed=""
  for window in $(xdotool search --name "$1" 2>/dev/null); do
    listed="$listed $window ($(xprop -id "$window" _NET_WM_PID 2>/dev/null | sed 's/.*= //'))"
  done
  echo "windows titled $1 (with their process):${listed:- none}"
}

# Closes <window> as its close box does, asking again every half second for up to 20 s while
# process <pid> is still there, then waits up to 20 s more for the process to end. Fails if it
# does not. Usage: close_and_wait <window> <pid>
close_and_wait() {
  local window="$1" pid="$2"
  for _ in $(seq 1 40); do
    wmctrl -i -c "$window" 2>/dev/null
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  timeout 20 tail --pid="$pid" -f /dev/null
}
