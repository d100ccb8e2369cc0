#!/usr/bin/env bash
# Installs the WebView2 stand-in runtime into the current Wine prefix the way the real runtime
# is found: its version in the per-user `pv` value, its DLL in that version's folder.
# Usage: install.sh <EmbeddedBrowserWebView.dll> [version]
set -euo pipefail
dll=$1
version=${2:-156.0.0.1}
[ -n "${WINEPREFIX:-}" ] || { echo "install.sh: run inside tools/with-wine" >&2; exit 2; }
client='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
wine reg add "HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\$client" /v pv /t REG_SZ /d "$version" /f \
  >/dev/null 2>&1
local_app_data=$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')" 2>/dev/null)
folder="$local_app_data/Microsoft/EdgeWebView/Application/$version/EBWebView/x64"
mkdir -p "$folder"
cp "$dll" "$folder/EmbeddedBrowserWebView.dll"
