#!/usr/bin/env bash
# Installs the Debian package in a clean Debian system of one release (tools/debian-system
# bootstraps it once per machine and caches it), the way a user does (apt-get install
# ./package.deb, which pulls in the dependencies from the mirror), starts the installed program
# on the test's display and sees its window, then removes the package: nothing of it may stay.
# The cached system is never changed: each run works in a copy of it, thrown away at the end.
# Needs root (chroot, mounts); skips otherwise.
# Usage: deb_clean_system.sh <package.deb, or the packager's deb.built naming it> <suite>
set -u
deb="$1"; suite="$2"
case "$deb" in *.built) deb=$(cat "$deb") ;; esac
deb=$(realpath "$deb")
package=$(dpkg-deb -f "$deb" Package)
program=/usr/bin/$package
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED ($suite): $*" >&2; exit 1; }
source "$(dirname "$0")/../support/x11_windows.sh"
tools=$(realpath "$(dirname "$0")/../../tools")

[ "$(id -u)" -eq 0 ] || skip "a clean system in a chroot needs root"
[ -n "${DISPLAY:-}" ] && [ -S "/tmp/.X11-unix/X${DISPLAY#:}" ] ||
  fail "no local X display to show the program on (run under tools/with-display)"

timing() { echo "time ($suite): $1 $(( $(date +%s%N) / 1000000 - started_ms )) ms"; }
started_ms=$(( $(date +%s%N) / 1000000 ))
pristine=$("$tools/debian-system" "$suite") || fail "no clean $suite system"
timing "clean system ready"
# Packages downloaded for earlier runs on this machine are kept beside the cached system.
archives="$(dirname "$pristine")/$suite-archives"
mkdir -p "$archives/partial"

work=$(mktemp -d /var/tmp/deb-clean-system.XXXXXX)
root="$work/root"
mounted=()
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null; done
  # Removed only once nothing is mounted in it: a bind mount left behind would take the
  # host's folder with it.
  if grep -qF " $work/" /proc/mounts; then
    echo "deb_clean_system.sh: $work still has mounts; left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
bind() { # bind <host path> <path in the system> [ro]
  mkdir -p "$root$2"
  mount --bind "$1" "$root$2" || fail "cannot bind $1 into the system"
  mounted+=("$root$2")
  [ "${3:-}" = ro ] && mount -o remount,bind,ro "$root$2"
  return 0
}
cp -a "$pristine" "$root" || fail "cannot copy the clean system"
mkdir -p "$root/proc" "$root/sys"
mount -t proc proc "$root/proc" || fail "cannot mount /proc in the system"
mounted+=("$root/proc")
mount -t sysfs sysfs "$root/sys" || fail "cannot mount /sys in the system"
mounted+=("$root/sys")
bind /dev /dev
bind /dev/pts /dev/pts
bind "$archives" /var/cache/apt/archives
# The display of the test: its socket only.
bind /tmp/.X11-unix /tmp/.X11-unix
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
in_system() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
# The copy is thrown away after the run: dpkg need not sync each file it unpacks.
echo 'force-unsafe-io' >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
timing "copy of the system ready"

in_system apt-get -qq update >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get update"; }
before=$(in_system dpkg-query -W -f='${Package}\n' | sort)
in_system apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" \
  >"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log" >&2; fail "apt-get install ./$(basename "$deb")"; }
timing "installed with its dependencies"
in_system dpkg-query -W -f='${Status}' "$package" | grep -q 'install ok installed' ||
  fail "$package is not installed"
in_system dpkg-query -L "$package" | while read -r path; do [ -d "$root$path" ] || echo "$path"; done \
  >"$work/files"
grep -qx "$program" "$work/files" || fail "the package has no $program"
# Nothing of the program is found outside the system: it runs only on what the package pulled in.
missing=$(in_system ldd "$program" | grep 'not found')
[ -z "$missing" ] || fail "libraries missing in the system: $missing"

mkdir -p "$root/run/user/0" && chmod 700 "$root/run/user/0"
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 DISPLAY="$DISPLAY" \
  XDG_RUNTIME_DIR=/run/user/0 "$program" >"$work/stdout" 2>"$work/stderr" &
program_pid=$!
window=$(window_of "$program_pid" '^Tessfold$') || {
  cat "$work/stderr" >&2
  fail "the installed program showed no window titled Tessfold; $(describe_windows '^Tessfold$')"
}
timing "window shown"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/"*.desktop)
xprop -id "$window" WM_CLASS | grep -q "\"$wm_class\"" ||
  fail "window class $(xprop -id "$window" WM_CLASS) does not name $wm_class"
geometry=$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
echo "window ($suite): $window, class $wm_class, $geometry"
if [ -n "${TESSFOLD_SCREENSHOT_DIR:-}" ]; then
  mkdir -p "$TESSFOLD_SCREENSHOT_DIR"
  import -window "$window" "$TESSFOLD_SCREENSHOT_DIR/$package-$suite.png" 2>/dev/null &&
    echo "screenshot: $TESSFOLD_SCREENSHOT_DIR/$package-$suite.png"
fi
close_and_wait "$window" "$program_pid" || fail "the program did not end on close"
wait "$program_pid"; status=$?
program_pid=""
[ "$status" -eq 0 ] || { cat "$work/stderr" >&2; fail "the installed program ended with $status"; }

in_system apt-get purge -y -qq "$package" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get purge $package"; }
in_system dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' &&
  fail "$package is still installed"
left=$(while read -r path; do [ -e "$root$path" ] && echo "$path"; done <"$work/files")
[ -z "$left" ] || fail "apt-get purge left files behind: $left"
in_system apt-get autoremove --purge -y -qq >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get autoremove"; }
# What autoremove keeps of the dependencies is the release's own rule (Debian 13 keeps systemd
# and what came with it, as those are protected); it is shown, not held against the package.
after=$(in_system dpkg-query -W -f='${Package}\n' | sort)
kept=$(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')
[ -z "$kept" ] || echo "dependencies kept by autoremove ($suite): $kept"
timing "removed"
echo "passed ($suite, $(in_system cat /etc/debian_version)): installed, started, window seen, removed"
