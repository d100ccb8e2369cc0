#!/usr/bin/env bash
# Runs a command with a private desktop configuration whose default handler for http, https,
# mailto and tel writes each address it is given to $TESSFOLD_TEST_RECORD instead of opening it.
set -eu
root=$(mktemp -d)
mkdir -p "$root/config" "$root/data/applications"
export TESSFOLD_TEST_RECORD="$root/opened.txt"
: > "$TESSFOLD_TEST_RECORD"
cat > "$root/data/applications/tessfold-recorder.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Recorder
Exec=sh -c 'echo "\$1" >> "$TESSFOLD_TEST_RECORD"' recorder %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;
NoDisplay=true
DESKTOP
cat > "$root/config/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/http=tessfold-recorder.desktop
x-scheme-handler/https=tessfold-recorder.desktop
x-scheme-handler/mailto=tessfold-recorder.desktop
x-scheme-handler/tel=tessfold-recorder.desktop
LIST
export XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_DATA_DIRS="$root/data:/usr/share"
exec "$@"
