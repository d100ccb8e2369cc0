#!/usr/bin/env bash
# The Windows program's path to the WebView2 engine, under Wine, where no runtime exists: with
# the runtime's registry value set and a project-built stand-in for the runtime's DLL (or for
# WebView2Loader.dll beside the executable), the program must call the right entry point with
# its profile folder and options, report the stand-in's failure as "Failed to setup app:" and
# end with 101 on its own, without the missing-runtime dialog. With the value set but no DLL
# anywhere, the runtime has gone since it was found: the dialog comes up.
#
# Usage: webview2_loading.sh <case> <tessfold-desktop.exe> <runtime double DLL> <loader double DLL>
#   case: registry-folder | version-folder | loader-first | runtime-gone
# Runs inside tools/with-wine (a fresh prefix) and tools/with-display.
set -euo pipefail

case_name=$1
exe=$2
runtime_double=$3
loader_double=$4

if [ -z "${WINEPREFIX:-}" ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "webview2_loading: run inside tools/with-wine" >&2
  exit 2
fi

client='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
drive="$WINEPREFIX/drive_c"
work="$drive/webview2-$case_name"
rm -rf "$work"
mkdir -p "$work/app"
cp "$exe" "$work/app/tessfold-desktop.exe"
win_work="C:\\webview2-$case_name"

fail() {
  echo "FAIL ($case_name): $*" >&2
  [ -f "$work/stderr" ] && sed 's/^/  stderr: /' "$work/stderr" >&2
  for record in $(find "$work" "$unix_local_app_data/Microsoft" -name '*.record' 2>/dev/null); do
    [ -f "$record" ] && sed "s|^|  $(basename "$record"): |" "$record" >&2
  done
  exit 1
}

reg() { wine reg "$@" >/dev/null 2>&1; }
reg delete 'HKCU\Software\Microsoft\EdgeUpdate' /f || true
# What an installed runtime leaves: its version, per user.
reg add "HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\$client" /v pv /t REG_SZ /d 140.0.0.7 /f

local_app_data=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
unix_local_app_data=$(winepath -u "$local_app_data" 2>/dev/null)
# The prefix is shared by the cases of a run: no runtime folder of an earlier case stays.
rm -rf "$unix_local_app_data/Microsoft/EdgeWebView"

record=""
expected_error=""
case "$case_name" in
  registry-folder)
    # The folder the runtime's installer names in EBWebView.
    mkdir -p "$work/runtime/EBWebView/x64"
    cp "$runtime_double" "$work/runtime/EBWebView/x64/EmbeddedBrowserWebView.dll"
    reg add "HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\$client" /v EBWebView /t REG_SZ \
      /d "$win_work\\runtime" /f
    record="$work/runtime/EBWebView/x64/EmbeddedBrowserWebView.dll.record"
    expected_error="(HRESULT 0x80070005)"
    ;;
  version-folder)
    # No EBWebView value: the per-user folder the version names.
    folder="$unix_local_app_data/Microsoft/EdgeWebView/Application/140.0.0.7/EBWebView/x64"
    mkdir -p "$folder"
    cp "$runtime_double" "$folder/EmbeddedBrowserWebView.dll"
    record="$folder/EmbeddedBrowserWebView.dll.record"
    expected_error="(HRESULT 0x80070005)"
    ;;
  loader-first)
    # A runtime is there too, but WebView2Loader.dll beside the executable comes first.
    mkdir -p "$work/runtime/EBWebView/x64"
    cp "$runtime_double" "$work/runtime/EBWebView/x64/EmbeddedBrowserWebView.dll"
    reg add "HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\$client" /v EBWebView /t REG_SZ \
      /d "$win_work\\runtime" /f
    cp "$loader_double" "$work/app/WebView2Loader.dll"
    record="$work/app/WebView2Loader.dll.record"
    expected_error="(HRESULT 0x80070002)"
    ;;
  runtime-gone) ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac

# The program in the background, so a dialog can be seen and closed.
wine "$win_work\\app\\tessfold-desktop.exe" 2>"$work/stderr" &
program=$!

if [ "$case_name" = runtime-gone ]; then
  dialog=""
  for _ in $(seq 1 100); do
    dialog=$(xdotool search --name '^Error$' 2>/dev/null | head -n1 || true)
    [ -n "$dialog" ] && break
    kill -0 "$program" 2>/dev/null || break
    sleep 0.2
  done
  [ -n "$dialog" ] || { kill "$program" 2>/dev/null || true; fail "the missing-runtime dialog did not come up"; }
  # OK is the default button; under Wine a key reaches it only once the dialog is active, which
  # a busy window manager may take a moment to grant.
  for _ in $(seq 1 10); do
    xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
    xdotool key Return
    sleep 1
    xdotool search --name '^Error$' >/dev/null 2>&1 || break
  done
fi

# Each case must end by itself: a dialog left open would keep the program waiting.
status=""
for _ in $(seq 1 150); do
  if ! kill -0 "$program" 2>/dev/null; then
    set +e
    wait "$program"
    status=$?
    set -e
    break
  fi
  sleep 0.2
done
if [ -z "$status" ]; then
  kill "$program" 2>/dev/null || true
  fail "the program did not end within 30 s (a dialog open?)"
fi

[ "$status" = 101 ] || fail "exit code $status, expected 101"
last_line=$(tail -n1 "$work/stderr")
if [ "$case_name" = runtime-gone ]; then
  [[ "$last_line" == *"Failed to setup app: Could not find the webview runtime, make sure it is installed"* ]] ||
    fail "standard error does not end with the missing-runtime failure"
  echo "ok ($case_name)"
  exit 0
fi

[[ "$last_line" == *"Failed to setup app: "*"$expected_error"* ]] ||
  fail "standard error does not end with the stand-in's failure $expected_error"
grep -q "Could not find the webview runtime" "$work/stderr" && fail "the runtime was reported missing"
[ -f "$record" ] || fail "the expected entry point was not called ($record missing)"

expect_line() {
  grep -qxF "$1" "$record" || fail "the record lacks '$1'"
}
expect_line "targetCompatibleBrowserVersion=138.0.3351.48"
expect_line "additionalBrowserArguments=(null)"
expect_line "language=(null)"
expect_line "handler=set"
expect_line "singleThreadedApartment=yes"
expect_line "userDataFolder=$local_app_data\\com.tessfold.app"
if [ "$case_name" = loader-first ]; then
  expect_line "entry=CreateCoreWebView2EnvironmentWithOptions"
  expect_line "browserExecutableFolder=(null)"
  [ -f "$work/runtime/EBWebView/x64/EmbeddedBrowserWebView.dll.record" ] &&
    fail "the runtime's entry point was called although WebView2Loader.dll is there"
else
  expect_line "entry=CreateWebViewEnvironmentWithOptionsInternal"
  expect_line "checkRunningInstance=true"
  expect_line "runtimeType=0"
fi
echo "ok ($case_name)"
