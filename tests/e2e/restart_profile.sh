#!/usr/bin/env bash
# Runs two cases one after the other over one fresh browsing profile.
set -eu
harness="$1"; first="$2"; second="$3"
export XDG_DATA_HOME=$(mktemp -d) XDG_CACHE_HOME=$(mktemp -d)
"$harness" "$first"
"$harness" "$second"
