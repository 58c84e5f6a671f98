#!/usr/bin/env bash
# Runs one test executable with a throw-away home, settings and documents folder,
# so no test ever reads or writes the real user's data.
# Screen tests (executables named tst_gui*) get their own X server (Xvfb, Mesa's
# software renderer): the offscreen platform cannot create the OpenGL context
# that Qt Quick, charts and 3D views need.
set -u
tmp=$(mktemp -d "${TMPDIR:-/tmp}/corven-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home/Documents" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
       XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/runtime" \
       XDG_DOCUMENTS_DIR="$tmp/home/Documents" CORVEN_TEST_TMP="$tmp"
unset DBUS_SESSION_BUS_ADDRESS
cd "$tmp" || exit 1
case "$(basename "$1")" in
  tst_gui*)
    export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 QT_QUICK_CONTROLS_STYLE=Material
    xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@" ;;
  *)
    export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
    "$@" ;;
esac
