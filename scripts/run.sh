#!/usr/bin/env bash
# Installs what is missing, builds and starts the program; its window needs a desktop.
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
bash "$root/scripts/build.sh"
exec "${CORVEN_BUILD_DIR:-$root/build}/corven" "$@"
