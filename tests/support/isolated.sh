#!/usr/bin/env bash
# Runs one test executable with a throw-away home, settings and documents folder,
# so no test ever reads or writes the real user's data.
set -u
tmp=$(mktemp -d "${TMPDIR:-/tmp}/corven-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home/Documents" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
       XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/runtime" \
       XDG_DOCUMENTS_DIR="$tmp/home/Documents" \
       QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" CORVEN_TEST_TMP="$tmp"
unset DBUS_SESSION_BUS_ADDRESS
cd "$tmp" || exit 1
"$@"
