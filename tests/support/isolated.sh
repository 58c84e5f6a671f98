#!/usr/bin/env bash
# Runs one test executable with a throw-away home, settings and documents folder,
# so no test ever reads or writes the real user's data.
# Screen tests (executables named tst_gui*) get their own X server (Xvfb, Mesa's
# software renderer): the offscreen platform cannot create the OpenGL context
# that Qt Quick, charts and 3D views need.
set -u
tmp=$(mktemp -d "${TMPDIR:-/tmp}/corven-test.XXXXXX")
xpid=
trap '[ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null; rm -rf "$tmp"' EXIT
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
    # Mesa's llvmpipe starts a rasterizer thread per core in every screen test; with two tests
    # per core running side by side, each frame would wait on threads of a crowded machine.
    export LP_NUM_THREADS="${LP_NUM_THREADS:-2}"
    # The server takes the first free display number itself and writes it once it accepts
    # clients. (xvfb-run -a picks a number before starting the server: screen tests started
    # side by side could pick the same one and reach each other's server.)
    Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$tmp/display" 2>"$tmp/xvfb.log" &
    xpid=$!
    for _ in $(seq 1 400); do
      grep -q . "$tmp/display" 2>/dev/null && break
      kill -0 "$xpid" 2>/dev/null || break
      sleep 0.05
    done
    display=$(head -n 1 "$tmp/display" 2>/dev/null)
    if [ -z "$display" ]; then
      echo "Xvfb did not start:" >&2
      cat "$tmp/xvfb.log" >&2
      exit 1
    fi
    DISPLAY=":$display" "$@" ;;
  *)
    export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
    "$@" ;;
esac
