#!/usr/bin/env bash
# The Windows program under Wine, from the outside: what a user sees, the exit code and what
# standard error ends with. Runs inside tools/with-display and tools/with-wine (one prefix for
# the whole test run); cases that change the prefix's registry put it back.
# Usage: program.sh <case> <bin-dir>
#   bin-dir holds tessfold-desktop.exe and the test programs built beside it.
set -u
case_name="$1"; bin="$2"
program="$bin/tessfold-desktop.exe"
# The probe is a console program: its lines end with CR LF.
probe() {
  local out status
  out=$(wine "$bin/dialog_probe.exe" "$@"); status=$?
  printf '%s\n' "${out//$'\r'/}"
  return $status
}
work=$(mktemp -d)
stderr_file="$work/stderr"
pid=""
registry_undo=()
# However the case ends, its program and what it wrote into the prefix go.
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  for key in "${registry_undo[@]}"; do wine reg delete "$key" /f >/dev/null 2>&1; done
  rm -rf "$work"
}
trap cleanup EXIT

runtime_key='HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
https_key='HKLM\Software\Classes\https\shell\open\command'
missing_text="Failed to setup app: Could not find the webview runtime, make sure it is installed"
download_page="https://developer.microsoft.com/en-us/microsoft-edge/webview2/"

fail() { echo "FAILED: $*" >&2; echo "--- standard error:" >&2; cat "$stderr_file" >&2; exit 1; }

# A runtime version in the registry, as an installer writes it; removed when the case ends.
pretend_runtime_installed() {
  registry_undo+=("$runtime_key")
  wine reg add "$runtime_key" /v pv /t REG_SZ /d 138.0.3351.48 /f >/dev/null 2>&1 ||
    fail "cannot write the runtime version"
}

# Waits for the program to end on its own; its exit code.
wait_for_exit() {
  local pid="$1"
  if ! timeout 30 tail --pid="$pid" -f /dev/null; then
    kill -KILL "$pid" 2>/dev/null
    fail "the program did not end"
  fi
  wait "$pid"
}

# Fails unless the window's frame, in the geometry the probe gave, is centred in the work area.
expect_centred() {
  local fl ft fr fb wl wt wr wb dx dy
  read -r _ fl ft fr fb < <(grep '^frame' <<<"$1")
  read -r _ wl wt wr wb < <(grep '^work' <<<"$1")
  dx=$(( (fl + fr) - (wl + wr) )); dy=$(( (ft + fb) - (wt + wb) ))
  [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ] ||
    fail "not centred: frame $fl $ft $fr $fb in work area $wl $wt $wr $wb"
}

# The program writes its reports in text mode, so its lines end with CR LF.
last_line() { tail -n 1 "$stderr_file" | tr -d '\r'; }
report() { tr -d '\r' <"$stderr_file"; }

# X windows of the program that are on screen, by title.
shown_windows() { xdotool search --onlyvisible --name '^(Tessfold|Error)$' 2>/dev/null; }

# Runs a program that must end with 101 before showing anything.
expect_silent_failure() {
  "$@" 2>"$stderr_file" &
  pid=$!
  local shown=""
  while kill -0 "$pid" 2>/dev/null; do
    shown="$shown$(shown_windows)"
    sleep 0.05
  done
  wait "$pid"; local status=$?
  [ "$status" -eq 101 ] || fail "exit code $status, expected 101"
  [ -z "$shown" ] || fail "a window was shown"
}

case "$case_name" in
  missing_runtime|missing_runtime_with_arguments)
    args=()
    [ "$case_name" = missing_runtime_with_arguments ] && args=(--url https://example.com/ -x "a b")
    record="$work/opened.txt"
    # The default browser of the prefix records what it is asked to open.
    registry_undo+=("$https_key")
    wine reg add "$https_key" /ve /t REG_SZ /d "\"$(winepath -w "$bin/url_recorder.exe")\" \"%1\"" \
      /f >/dev/null 2>&1 || fail "cannot register the recording https handler"
    export TESSFOLD_URL_RECORD="$(winepath -w "$record")"
    wine "$program" "${args[@]}" 2>"$stderr_file" &
    pid=$!
    controls=$(probe controls Error 30000) || fail "no dialog titled Error appeared"
    [ "$(probe count-title Error)" = 1 ] || fail "not exactly one dialog"
    [ "$(probe count-visible Casement)" = 0 ] || fail "a window is shown beside the dialog"
    link_line="SysLink	Make sure it is installed or download it from <a href=\"$download_page\">$download_page</a>"
    content="Could not find the WebView2 Runtime.\\n\\n${link_line#SysLink	}\\n\\nYou may have it installed on another user account, but it is not available for this one.\\n"
    # Wine lays the content out as one link control holding the whole text.
    grep -qxF "SysLink	$content" <<<"$controls" || fail "content differs; controls:
$controls"
    grep -qxF "Button	OK" <<<"$controls" || fail "no OK button; controls:
$controls"
    [ "$(grep -c '^Button' <<<"$controls")" = 1 ] || fail "more than one button:
$controls"

    # The link, followed from the keyboard: Tab reaches it, Return follows it.
    dialog=$(xdotool search --onlyvisible --name '^Error$' | head -n 1)
    xdotool windowactivate --sync "$dialog" && xdotool key Tab && xdotool key Return
    for _ in $(seq 1 100); do
      [ -s "$record" ] && break
      sleep 0.1
    done
    [ "$(tr -d '\r' <"$record" 2>/dev/null)" = "$download_page" ] ||
      fail "the https handler got '$(cat "$record" 2>/dev/null)', expected the download page"
    sleep 0.5
    [ "$(probe count-title Error)" = 1 ] || fail "the dialog closed after the link click"
    kill -0 "$pid" 2>/dev/null || fail "the program ended after the link click"

    probe click-ok Error || fail "cannot press OK"
    wait_for_exit "$pid"; status=$?
    [ "$status" -eq 101 ] || fail "exit code $status, expected 101"
    [ "$(last_line)" = "$missing_text" ] || fail "standard error ends with '$(last_line)'"
    [ "$(probe count-title Error)" = 0 ] || fail "the dialog is still there"
    [ -z "$(shown_windows)" ] || fail "a window remains"
    ;;
  refused_thread)
    expect_silent_failure wine "$bin/tessfold-desktop-refused-thread.exe"
    report | grep -q '^unable to create thread with 8MiB stack: .\+ (os error 8)$' ||
      fail "no refusal text with the system's reason"
    ;;
  broken_config)
    expect_silent_failure wine "$bin/tessfold-desktop-broken-config.exe"
    report | grep -q 'panicked during creation' || fail "no 'panicked during creation' report"
    ;;
  window|window_150|quit_message)
    pretend_runtime_installed
    # At 150 %: a display of 144 dots per inch, set before the program starts. This case runs
    # in a prefix and display of its own (large enough for the window), so nothing is put back.
    if [ "$case_name" = window_150 ]; then
      wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1 ||
        fail "cannot set the display's dots per inch"
    fi
    wine "$bin/tessfold-desktop-blank-engine.exe" 2>"$stderr_file" &
    pid=$!
    geometry=""
    for _ in $(seq 1 100); do
      geometry=$(probe geometry Tessfold) && grep -q '^visible 1' <<<"$geometry" && break
      sleep 0.1
    done
    grep -q '^visible 1' <<<"$geometry" || fail "no Tessfold window appeared"
    if [ "$case_name" = window ]; then
      sleep 1  # the window manager settles focus and frame
      geometry=$(probe geometry Tessfold)
      read -r _ cw ch < <(grep '^client' <<<"$geometry")
      [ "$cw $ch" = "1280 800" ] || fail "content area $cw x $ch, expected 1280 x 800"
      expect_centred "$geometry"
      grep -q '^foreground 1' <<<"$geometry" || fail "the window does not have the focus"
      # The icon the window shell made reaches the desktop as the window's 32 x 32 icon.
      xprop -name Tessfold _NET_WM_ICON 2>/dev/null | grep -q 'Icon (32 x 32)' ||
        fail "the window has no 32 x 32 icon"
      probe resize Tessfold 200 100
      sleep 0.3
      read -r _ cw ch < <(probe geometry Tessfold | grep '^client')
      [ "$cw $ch" = "900 600" ] || fail "shrunk to $cw x $ch, expected the 900 x 600 minimum"
      # Larger than the start size: no maximum applies (the screen itself bounds it here).
      probe resize Tessfold 1700 1000
      sleep 0.3
      read -r _ cw ch < <(probe geometry Tessfold | grep '^client')
      [ "$cw" -gt 1280 ] && [ "$ch" -gt 800 ] || fail "grown only to $cw x $ch: no maximum applies"
      probe close Tessfold
    elif [ "$case_name" = window_150 ]; then
      sleep 1
      geometry=$(probe geometry Tessfold)
      read -r _ cw ch < <(grep '^client' <<<"$geometry")
      [ "$cw $ch" = "1920 1200" ] || fail "content area $cw x $ch at 150 %, expected 1920 x 1200"
      expect_centred "$geometry"
      probe resize Tessfold 200 100
      sleep 0.3
      read -r _ cw ch < <(probe geometry Tessfold | grep '^client')
      [ "$cw $ch" = "1350 900" ] || fail "shrunk to $cw x $ch at 150 %, expected the 1350 x 900 minimum"
      probe close Tessfold
    else
      probe quit Tessfold
    fi
    wait_for_exit "$pid"; status=$?
    [ "$status" -eq 0 ] || fail "exit code $status, expected 0"
    [ -z "$(shown_windows)" ] || fail "a window remains"
    ;;
  *)
    echo "unknown case $case_name" >&2; exit 2 ;;
esac
exit 0
