#!/usr/bin/env bash
# Installs what is missing, builds what the program loads at run time and starts it; its window
# needs a desktop. Tests and benchmarks are left out (scripts/test.sh builds everything).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'TEXT'
The program opens a window and needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set).
Start it from a desktop session, or without a screen under a virtual X server
(package xvfb; `bash scripts/deps.sh` installs it):

    xvfb-run -a -s "-screen 0 1920x1080x24" bash scripts/run.sh
TEXT
  exit 2
fi
echo "Building the program with its QML module, translations and sample data into ${CORVEN_BUILD_DIR:-$root/build} (a first build takes about 5 minutes on 8 cores)..."
bash "$root/scripts/build.sh" corven
exec "${CORVEN_BUILD_DIR:-$root/build}/corven" "$@"
