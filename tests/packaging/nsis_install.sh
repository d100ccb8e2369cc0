#!/usr/bin/env bash
# Runs the Windows installer silently in the fresh Wine prefix of this run (tools/with-wine),
# reads back what it left in the prefix's files and registry, starts the installed program
# next to the built one (both must show the same missing-runtime dialog and end the same way),
# then uninstalls silently: nothing of the install may remain.
# Usage: nsis_install.sh <setup.exe, or the packager's nsis.built naming it> <built program.exe>
#        <product name> <version> <publisher> <identifier>
set -u
setup="$1"; built_program="$2"; product="$3"; version="$4"; publisher="$5"; identifier="$6"
case "$setup" in *.built) setup=$(cat "$setup") ;; esac
fail() { echo "FAILED: $*" >&2; exit 1; }
[ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/system.reg" ] ||
  fail "no Wine prefix for this run; start the test through tools/with-wine"

windows_path() { wine cmd /c "echo $1" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null; }
uninstall_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$identifier"
reg_value() {
  wine reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}

install_dir_windows="$(windows_path '%LOCALAPPDATA%')\\Programs\\$product"
install_dir=$(unix_path "$install_dir_windows")
program="$install_dir/$(basename "$built_program")"
shortcut="$(unix_path "$(windows_path '%APPDATA%')")/Microsoft/Windows/Start Menu/Programs/$product.lnk"

wine "$setup" /S || fail "the silent install ended with $?"
[ -f "$program" ] || fail "no program at $program"
# The installer ships the built program stripped, and nothing else changed.
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
# Stripping stamps the time into a PE header; stripped again with one fixed time, the shipped
# program and the built one are the same bytes.
SOURCE_DATE_EPOCH=0 x86_64-w64-mingw32-strip --strip-unneeded -o "$stripped" "$built_program"
SOURCE_DATE_EPOCH=0 x86_64-w64-mingw32-strip --strip-unneeded -o "$stripped.installed" "$program"
cmp -s "$stripped.installed" "$stripped" || fail "the installed program is not the built one, stripped"
rm -f "$stripped.installed"
[ "$(stat -c %s "$program")" -lt "$(stat -c %s "$built_program")" ] ||
  fail "the installed program is no smaller than the unstripped built one"
[ -f "$install_dir/uninstall.exe" ] || fail "no uninstaller in $install_dir"
[ -f "$shortcut" ] || fail "no Start-menu shortcut at $shortcut"
# The shortcut points at the installed program and takes its icon from it.
target="$install_dir_windows\\$(basename "$built_program")"
lnk_text=$(strings -a "$shortcut"; strings -a -el "$shortcut")
grep -qiF "$target" <<<"$lnk_text" || fail "the shortcut does not name $target"

expect_value() {
  local actual
  actual=$(reg_value "$1")
  [ "$actual" = "$2" ] || fail "uninstall entry $1 is '$actual', expected '$2'"
}
expect_value DisplayName "$product"
expect_value DisplayVersion "$version"
expect_value Publisher "$publisher"
expect_value DisplayIcon "$target,0"
expect_value UninstallString "\"$install_dir_windows\\uninstall.exe\""
expect_value QuietUninstallString "\"$install_dir_windows\\uninstall.exe\" /S"

# Without a WebView2 runtime the program shows its task dialog, titled "Error", and ends once
# the dialog is closed. The installed copy must behave exactly as the built one.
dialog_run() {
  local exe="$1" pid window status
  wine "$exe" >/dev/null 2>&1 &
  pid=$!
  window=""
  for _ in $(seq 1 120); do
    window=$(xdotool search --onlyvisible --name '^Error$' 2>/dev/null | head -n 1)
    [ -n "$window" ] || ! kill -0 "$pid" 2>/dev/null && break
    sleep 0.5
  done
  if [ -z "$window" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid"; status=$?
    echo "no dialog, exit $status"
    return
  fi
  for _ in $(seq 1 20); do
    xdotool windowactivate --sync "$window" key Return 2>/dev/null
    kill -0 "$pid" 2>/dev/null || break
    sleep 1
  done
  timeout 20 tail --pid="$pid" -f /dev/null || { kill "$pid"; echo "did not end"; return; }
  wait "$pid"; status=$?
  echo "dialog 'Error', exit $status"
}
built_result=$(dialog_run "$built_program")
installed_result=$(dialog_run "$program")
[ "${built_result#no dialog}" = "$built_result" ] || fail "the built program showed no missing-runtime dialog"
[ "$installed_result" = "$built_result" ] ||
  fail "installed program: $installed_result; built program: $built_result"

# The uninstaller copies itself away and returns at once; wait for it to finish.
wine "$install_dir/uninstall.exe" /S || fail "the silent uninstall ended with $?"
for _ in $(seq 1 60); do
  [ -e "$install_dir" ] || [ -e "$shortcut" ] || break
  sleep 0.5
done
[ ! -e "$install_dir" ] || fail "the uninstall left $install_dir: $(ls -A "$install_dir")"
[ ! -e "$shortcut" ] || fail "the uninstall left the shortcut"
wine reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall left the registry entry"
echo "passed: installed silently; installed and built program alike: $built_result; uninstalled silently"
