#!/usr/bin/env bash
# Installs what is missing, builds what the program loads at run time and starts it; its window
# needs a desktop. Tests and benchmarks and their packages are left out (scripts/test.sh brings
# them). Arguments go on to the program.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
display=1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  display=0
fi
packages=(run)
# Without a display the virtual X server comes too, so the line below works at once.
[ $display = 1 ] || packages+=(xvfb xauth)
echo "Building the program with its QML module, translations and sample data into ${CORVEN_BUILD_DIR:-$root/build} (a first build takes about 5 minutes on 8 cores)..."
CORVEN_PACKAGES="${packages[*]}" bash "$root/scripts/build.sh" corven
if [ $display = 0 ]; then
  # The line starts what was just built: the same edition, build folder and type, and arguments,
  # each quoted for the shell.
  line=
  for name in CORVEN_EDITION CORVEN_BUILD_DIR CORVEN_BUILD_TYPE; do
    [ -n "${!name:-}" ] && line+="$name=$(printf '%q' "${!name}") "
  done
  script=scripts/run.sh
  [ "$PWD" = "$root" ] || script=$(printf '%q' "$root/scripts/run.sh")
  line+="xvfb-run -a -s \"-screen 0 1920x1080x24\" bash $script"
  for argument in "$@"; do
    line+=" $(printf '%q' "$argument")"
  done
  cat >&2 <<TEXT
The program is built, but its window needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set).
Start it from a desktop session, or here under a virtual X server:

    $line
TEXT
  exit 2
fi
exec "${CORVEN_BUILD_DIR:-$root/build}/corven" "$@"
