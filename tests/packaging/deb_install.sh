#!/usr/bin/env bash
# Installs the Debian package the way a user does (apt-get install ./package.deb), starts the
# installed program, checks what the desktop finds, and removes the package again: nothing of
# it may stay behind. Needs root (CI runs as root) or password-free sudo; skips otherwise.
# Usage: deb_install.sh <package.deb, or the packager's deb.built naming it> <desktop_check>
set -u
deb="$1"; desktop_check="$2"
case "$deb" in *.built) deb=$(cat "$deb") ;; esac
deb=$(realpath "$deb")
package=$(dpkg-deb -f "$deb" Package)
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
source "$(dirname "$0")/../support/x11_windows.sh"

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || skip "installing a package needs root or password-free sudo"
  as_root=(sudo -n)
fi
command -v apt-get >/dev/null || skip "no apt-get on this machine"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
  fail "$package is installed already; this test installs and removes it, so remove it first"
fi

work=$(mktemp -d)
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null
  "${as_root[@]}" apt-get remove -y -qq "$package" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install $deb"; }
dpkg-query -L "$package" | while read -r path; do [ -d "$path" ] || echo "$path"; done \
  >"$work/files"
grep -qx /usr/bin/tessfold-desktop "$work/files" || fail "the package has no /usr/bin/tessfold-desktop"

# What the desktop sees: the default data directories and a user with nothing of their own.
unset XDG_DATA_DIRS
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
entry=$("$desktop_check" entry com.tessfold.app.desktop) || fail "the desktop does not find the entry"
mapfile -t found <<<"$entry"
[ "${found[0]}" = /usr/share/applications/com.tessfold.app.desktop ] ||
  fail "the desktop found the entry at ${found[0]}"
[ "${found[1]}" = /usr/bin/tessfold-desktop ] || fail "the entry starts ${found[1]}"
icon_name=$(sed -n 's/^Icon=//p' "${found[0]}")
for size in 32 128 256; do
  path=$("$desktop_check" icon "$icon_name" "$size") || fail "no $size-pixel icon $icon_name"
  [ "$path" = "/usr/share/icons/hicolor/${size}x${size}/apps/$icon_name.png" ] ||
    fail "the $size-pixel icon comes from $path"
done

/usr/bin/tessfold-desktop 2>"$work/stderr" &
program_pid=$!
window=$(window_of "$program_pid" '^Tessfold$') || {
  cat "$work/stderr" >&2
  fail "the installed program showed no window titled Tessfold; $(describe_windows '^Tessfold$')"
}
# The desktop ties the running window to its entry by the window's class.
wm_class=$(sed -n 's/^StartupWMClass=//p' "${found[0]}")
xprop -id "$window" WM_CLASS | grep -q "\"$wm_class\"" ||
  fail "window class $(xprop -id "$window" WM_CLASS) does not name $wm_class"
"$desktop_check" window-icon "$window" "/usr/share/icons/hicolor/32x32/apps/$icon_name.png" ||
  fail "the window does not show the product icon"
close_and_wait "$window" "$program_pid" || fail "the program did not end on close"
wait "$program_pid"; status=$?
program_pid=""
[ "$status" -eq 0 ] || fail "the installed program ended with $status"

"${as_root[@]}" apt-get remove -y -qq "$package" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get remove $package"; }
dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' &&
  fail "$package is still installed"
left=$(while read -r path; do [ -e "$path" ] && echo "$path"; done <"$work/files")
[ -z "$left" ] || fail "apt-get remove left files behind: $left"
echo "passed: installed, started, found by the desktop and removed"
