#!/usr/bin/env bash
# The Windows installer and uninstaller against what users' machines hold, in the Wine prefix
# of this run (tools/with-wine) on a display (tools/with-display). One scenario per run:
#   running-silent        upgrade and uninstall, silently, over a running program that closes
#                         when asked, and over one that will not (exit code 3, nothing changed)
#   running-interactive   the same with the installer's pages: Cancel on the Retry/Cancel
#                         message changes nothing; Retry once the program has gone installs
#   downgrade             a newer installed version: refused silently (exit code 4, nothing
#                         changed), replaced with /ALLOWDOWNGRADE; the browsing profile stays
#   runtime               the WebView2 page shown (and logged) without the runtime's `pv` value,
#                         skipped with it; a silent install logs the missing runtime
#   damaged               missing program file, stale uninstall entry, read-only program folder
# A stand-in program (close_probe.exe) installed under the program's name plays the running
# Tessfold: it notes each close request it gets, and closes or, given "stay", does not.
# Usage: nsis_scenarios.sh <scenario> <setup.exe or nsis.built> <built program.exe>
#        <close_probe.exe> <product name> <version> <identifier>
set -u
scenario="$1"; setup="$2"; built_program="$3"; probe="$4"; product="$5"; version="$6"
identifier="$7"
case "$setup" in *.built) setup=$(cat "$setup") ;; esac
fail() {
  echo "FAILED ($scenario): $*" >&2
  # What the display shows, for the report.
  for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    echo "  visible window $w: $(xdotool getwindowname "$w" 2>/dev/null)" >&2
  done
  echo "  running: $(wine tasklist 2>/dev/null | tr -d '\r' | awk 'NR > 3 { print $1 }' | tr '\n' ' ')" >&2
  exit 1
}
skip() { echo "SKIPPED: $*"; exit 77; }
[ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/system.reg" ] ||
  fail "no Wine prefix for this run; start the test through tools/with-wine"

windows_path() { wine cmd /c "echo $1" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null; }
uninstall_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$identifier"
runtime_key="HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
reg_value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
local_app_data=$(windows_path '%LOCALAPPDATA%')
install_dir_windows="$local_app_data\\Programs\\$product"
install_dir=$(unix_path "$install_dir_windows")
program_name=tessfold-desktop.exe
program="$install_dir/$program_name"
profile=$(unix_path "$local_app_data\\$identifier")
log=$(unix_path "$(windows_path '%TEMP%')\\$identifier-setup.log")
work=$(mktemp -d)
# Stripping stamps the time into a PE header; stripped again with one fixed time, the shipped
# program and the built one are the same bytes.
normalized() { SOURCE_DATE_EPOCH=0 x86_64-w64-mingw32-strip --strip-unneeded -o "$2" "$1"; }
stripped="$work/stripped.exe"
normalized "$built_program" "$stripped"
probe_pid=""
cleanup() {
  [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null
  grep -qF " $install_dir " /proc/mounts && umount "$install_dir"
  rm -rf "$work"
}
trap cleanup EXIT

installed_fresh() {
  [ -f "$program" ] && normalized "$program" "$work/installed.exe" 2>/dev/null &&
    cmp -s "$work/installed.exe" "$stripped"
}
# Installs silently and checks the result; the base of every scenario.
install_silently() {
  wine "$setup" /S "$@"; local status=$?
  [ "$status" -eq 0 ] || fail "the silent install ended with $status; log: $(cat "$log" 2>/dev/null)"
  installed_fresh || fail "after a silent install, $program is not the shipped program"
  [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] ||
    fail "the uninstall entry does not say $version"
}
# Puts the stand-in in place of the installed program and starts it; `stay` makes it ignore
# close requests. Waits until its window shows.
start_probe() {
  cp "$probe" "$program"
  : >"$work/notes"
  wine "$program" "$(winepath -w "$work/notes")" "$@" >/dev/null 2>&1 &
  probe_pid=$!
  for _ in $(seq 1 120); do
    grep -q running "$work/notes" 2>/dev/null && xdotool search --onlyvisible --name '^Tessfold$' >/dev/null 2>&1 && return 0
    sleep 0.25
  done
  fail "the stand-in program did not start"
}
probe_ended() { timeout 20 tail --pid="$probe_pid" -f /dev/null; }
stop_probe() { kill "$probe_pid" 2>/dev/null; wine taskkill /f /im "$program_name" >/dev/null 2>&1; probe_ended; probe_pid=""; }
# The uninstaller runs in place (_?=) so that its exit code is its own; it then leaves itself.
uninstall_in_place() {
  wine "$install_dir/uninstall.exe" "$@" "_?=$install_dir_windows"
}
uninstall_and_wait() {
  wine "$install_dir/uninstall.exe" "$@" || return $?
  for _ in $(seq 1 60); do
    [ -e "$install_dir" ] || return 0
    sleep 0.5
  done
  return 0
}
# The dialogs of a run: the setup window and, once it appears, the message box beside it.
setup_windows() {
  xdotool search --onlyvisible --name "^$product Setup" 2>/dev/null
  xdotool search --onlyvisible --name "^$product Uninstall" 2>/dev/null
}
# Prints the first visible setup window not among the known ones, within 120 s (they show in a
# few seconds, also on a loaded machine), and gives up at once when the run it waits for ends
# first; `-` for the uninstaller, which runs as a copy of itself while the started one ends.
wait_for_new_window() { # <pid of the run, or -> <known window ids...>
  local run="$1"; shift
  local deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
    for w in $(setup_windows); do
      case " $* " in *" $w "*) ;; *) echo "$w"; return 0 ;; esac
    done
    [ "$run" = - ] || kill -0 "$run" 2>/dev/null || return 1
    sleep 0.25
  done
  return 1
}
no_window() { # <what> <pid of the run, or ->: fails, saying whether the run ended without it
  if [ "$2" != - ] && ! kill -0 "$2" 2>/dev/null; then
    wait "$2"
    fail "$1: the run ended with exit code $? before showing it"
  fi
  fail "$1 within 120 s"
}
# Keys go through the XTEST extension to the window just activated, press and release alike.
# (`key --window` picks that path per event: when the press closes the window, the release is
# sent to the closed window instead, the server keeps the key held and repeats it into the next
# window that takes the focus; a held Escape cancelled the next installer before it was seen.)
press() { xdotool windowactivate --sync "$1" 2>/dev/null; sleep 0.3; xdotool key "$2"; }
ended_with() { # <pid>: waits for a background run and sets $status to its exit code
  # (run in this shell, not in a substitution: only the shell that started it can wait)
  timeout 60 tail --pid="$1" -f /dev/null || { kill "$1"; status=timeout; return; }
  wait "$1"; status=$?
}

# Each scenario starts from a prefix without the program, its entry, its profile or the
# runtime's value, whatever an earlier scenario in the same prefix left.
wine reg delete "$uninstall_key" /f >/dev/null 2>&1
wine reg delete "$runtime_key" /f >/dev/null 2>&1
rm -rf "$install_dir" "$profile" "$log"

case "$scenario" in
running-silent)
  install_silently
  # The real program, which without the runtime shows its "Error" dialog: the upgrade closes
  # the dialog with its close request, the program ends, and its file is replaced.
  wine "$program" >/dev/null 2>&1 &
  real_pid=$!
  for _ in $(seq 1 120); do
    xdotool search --onlyvisible --name '^Error$' >/dev/null 2>&1 && break
    sleep 0.25
  done
  xdotool search --onlyvisible --name '^Error$' >/dev/null 2>&1 || fail "the installed program showed no dialog"
  wine "$setup" /S; status=$?
  [ "$status" -eq 0 ] || fail "the upgrade over the running program ended with $status"
  timeout 20 tail --pid="$real_pid" -f /dev/null || fail "the running program did not end on the upgrade's close request"
  installed_fresh || fail "the upgrade over the running program left another file"
  # A running program that closes when asked: the upgrade asks, waits and replaces it.
  start_probe
  wine "$setup" /S; status=$?
  [ "$status" -eq 0 ] || fail "the upgrade over a program that closes ended with $status"
  tr -d "\r" <"$work/notes" | grep -qx "close request" || fail "the program got no close request: $(cat "$work/notes")"
  probe_ended || fail "the program is still running after the upgrade"
  probe_pid=""
  installed_fresh || fail "the upgrade reported success but left the old program file"
  # One that will not close: exit code 3, the old file and the entry as they were.
  start_probe stay
  wine reg add "$uninstall_key" /v DisplayVersion /d 0.0.1 /f >/dev/null 2>&1
  wine "$setup" /S; status=$?
  [ "$status" -eq 3 ] || fail "the upgrade over a program that stays ended with $status, expected 3"
  grep -q "close request ignored" "$work/notes" || fail "the program got no close request"
  cmp -s "$program" "$probe" || fail "the refused upgrade changed the program file"
  [ "$(reg_value "$uninstall_key" DisplayVersion)" = 0.0.1 ] || fail "the refused upgrade changed the uninstall entry"
  grep -q "still running" "$log" || fail "the log does not say why: $(cat "$log")"
  # The uninstaller likewise: exit code 3 with the program running, everything in place.
  uninstall_in_place /S; status=$?
  [ "$status" -eq 3 ] || fail "the uninstall with a program that stays ended with $status, expected 3"
  [ -f "$program" ] && wine reg query "$uninstall_key" >/dev/null 2>&1 ||
    fail "the refused uninstall removed the program or its entry"
  # It closes when asked: the uninstall goes through and leaves nothing.
  stop_probe
  start_probe
  uninstall_and_wait /S || fail "the uninstall over a program that closes ended with $?"
  probe_ended || fail "the program is still running after the uninstall"
  probe_pid=""
  [ ! -e "$install_dir" ] || fail "the uninstall left $install_dir: $(ls -A "$install_dir")"
  wine reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall left its entry"
  echo "passed: silent upgrade and uninstall close a running program; one that stays gets exit code 3 and nothing changes"
  ;;
running-interactive)
  # The runtime's value, so the pages are the directory page, the progress and the finish page.
  wine reg add "$runtime_key" /v pv /d 120.0.0.0 /f >/dev/null 2>&1
  install_silently
  start_probe stay
  wine "$setup" >/dev/null 2>&1 &
  setup_pid=$!
  main=$(wait_for_new_window "$setup_pid") || no_window "no setup window" "$setup_pid"
  press "$main" Return   # the directory page: Install
  box=$(wait_for_new_window "$setup_pid" "$main") ||
    no_window "no message about the running program" "$setup_pid"
  press "$box" Escape    # Cancel
  ended_with "$setup_pid"
  [ "$status" = 3 ] || fail "Cancel on the running-program message ended the installer with $status, expected 3"
  cmp -s "$program" "$probe" || fail "the cancelled upgrade changed the program file"
  # Retry after the program has gone: the upgrade goes through.
  wine "$setup" >/dev/null 2>&1 &
  setup_pid=$!
  main=$(wait_for_new_window "$setup_pid") || no_window "no setup window" "$setup_pid"
  press "$main" Return
  box=$(wait_for_new_window "$setup_pid" "$main") ||
    no_window "no message about the running program" "$setup_pid"
  stop_probe
  press "$box" Return    # Retry
  finish=""
  for _ in $(seq 1 120); do installed_fresh && break; sleep 0.25; done
  installed_fresh || fail "Retry after the program ended did not install the program"
  sleep 1
  # The finish page: its run box is unticked here, so Finish starts nothing.
  press "$main" space
  press "$main" Return
  ended_with "$setup_pid"
  wine taskkill /f /im "$program_name" >/dev/null 2>&1
  [ "$status" = 0 ] || fail "the installer ended with $status after Retry"
  # The uninstaller's pages: the profile box is unticked, so the profile stays.
  mkdir -p "$profile/EBWebView"; echo kept >"$profile/EBWebView/marker"
  wine "$install_dir/uninstall.exe" >/dev/null 2>&1 &
  main=$(wait_for_new_window -) || no_window "no uninstaller window" -
  press "$main" Return   # confirm page
  sleep 1
  press "$main" Return   # the browsing-data page, left unticked
  for _ in $(seq 1 120); do [ -e "$install_dir/$program_name" ] || break; sleep 0.25; done
  sleep 1
  press "$main" Return   # finish
  for _ in $(seq 1 60); do [ -e "$install_dir" ] || break; sleep 0.5; done
  [ ! -e "$program" ] || fail "the interactive uninstall left the program"
  [ -f "$profile/EBWebView/marker" ] || fail "the uninstall removed the browsing profile, which was not ticked"
  echo "passed: interactive Cancel changes nothing (exit code 3), Retry installs; the uninstaller keeps the profile unless ticked"
  ;;
downgrade)
  install_silently
  mkdir -p "$profile/EBWebView"; echo kept >"$profile/EBWebView/marker"
  wine reg add "$uninstall_key" /v DisplayVersion /d 99.0.0 /f >/dev/null 2>&1
  cp "$probe" "$program"
  wine "$setup" /S; status=$?
  [ "$status" -eq 4 ] || fail "a silent downgrade ended with $status, expected 4"
  cmp -s "$program" "$probe" || fail "the refused downgrade changed the program file"
  [ "$(reg_value "$uninstall_key" DisplayVersion)" = 99.0.0 ] || fail "the refused downgrade changed the entry"
  grep -q "ALLOWDOWNGRADE" "$log" || fail "the log does not say why: $(cat "$log")"
  install_silently /ALLOWDOWNGRADE
  [ -f "$profile/EBWebView/marker" ] || fail "the downgrade removed the browsing profile"
  # An upgrade keeps it as well.
  wine reg add "$uninstall_key" /v DisplayVersion /d 0.0.1 /f >/dev/null 2>&1
  install_silently
  [ -f "$profile/EBWebView/marker" ] || fail "the upgrade removed the browsing profile"
  uninstall_and_wait /S
  [ -f "$profile/EBWebView/marker" ] || fail "the silent uninstall removed the browsing profile"
  echo "passed: a silent downgrade is refused (exit code 4) unless /ALLOWDOWNGRADE; upgrades keep the profile"
  ;;
runtime)
  rm -f "$log"
  install_silently
  grep -q "WebView2 Runtime is not installed" "$log" || fail "the silent install did not log the missing runtime: $(cat "$log")"
  for with_runtime in no yes; do
    [ "$with_runtime" = yes ] && wine reg add "$runtime_key" /v pv /d 120.0.0.0 /f >/dev/null 2>&1
    rm -f "$log"
    wine "$setup" >/dev/null 2>&1 &
    setup_pid=$!
    main=$(wait_for_new_window "$setup_pid") || no_window "no setup window" "$setup_pid"
    sleep 1
    [ -n "${TESSFOLD_SCREENSHOT_DIR:-}" ] && mkdir -p "$TESSFOLD_SCREENSHOT_DIR" &&
      import -window root "$TESSFOLD_SCREENSHOT_DIR/setup-first-page-runtime-$with_runtime.png" 2>/dev/null
    if [ "$with_runtime" = no ]; then
      grep -q "Showing the page about the missing WebView2 Runtime" "$log" ||
        fail "without the runtime's value the installer did not show its runtime page"
    else
      grep -q "Showing the page" "$log" && fail "with the runtime installed the installer showed the runtime page"
      grep -q "WebView2 Runtime 120.0.0.0 is installed" "$log" || fail "the installer did not find the runtime: $(cat "$log")"
    fi
    press "$main" Escape   # Cancel: the installer ends, as cancelled by the user
    ended_with "$setup_pid"
    [ "$status" = 1 ] || fail "Cancel ended the installer with $status, expected 1"
  done
  echo "passed: the runtime page shows without the runtime's pv value and not with it; a silent install logs it"
  ;;
damaged)
  install_silently
  # The program file gone: a silent install puts it back.
  rm -f "$program"
  install_silently
  # A stale entry naming a folder that is not there: the install goes to the usual folder and
  # writes nothing where the entry pointed.
  wine reg add "$uninstall_key" /v InstallLocation /d 'C:\nowhere\Tessfold' /f >/dev/null 2>&1
  install_silently
  [ ! -e "$(unix_path 'C:\nowhere')" ] || fail "the install followed the stale entry to C:\\nowhere"
  [ "$(reg_value "$uninstall_key" InstallLocation)" = "$install_dir_windows" ] ||
    fail "the entry still names $(reg_value "$uninstall_key" InstallLocation)"
  # A read-only program folder: a clear message, exit code 5, nothing changed.
  cp "$probe" "$program"
  mount --bind "$install_dir" "$install_dir" 2>/dev/null && mount -o remount,bind,ro "$install_dir" 2>/dev/null ||
    skip "a read-only folder needs a read-only bind mount (root)"
  rm -f "$log"
  wine "$setup" /S; status=$?
  umount "$install_dir"
  [ "$status" -eq 5 ] || fail "an install into a read-only folder ended with $status, expected 5"
  cmp -s "$program" "$probe" || fail "the failed install changed the program file"
  grep -q "cannot be written" "$log" || fail "the log does not say why: $(cat "$log")"
  install_silently
  uninstall_and_wait /S
  [ ! -e "$install_dir" ] || fail "the uninstall left $install_dir"
  echo "passed: a missing file and a stale entry repaired; a read-only folder refused with exit code 5"
  ;;
*) fail "unknown scenario $scenario" ;;
esac
