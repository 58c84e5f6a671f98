#!/usr/bin/env bash
# Installs what is missing (the packages of the program, its tests and benchmarks), builds
# everything and runs the whole test suite.
# Tests start the services they need themselves (loopback only) and run with a
# temporary home and the offscreen platform (tests/support/isolated.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CORVEN_PACKAGES=test bash "$root/scripts/build.sh"
cd "${CORVEN_BUILD_DIR:-$root/build}"
# Most tests wait on timers, sensors and program starts more than they compute: two per core.
ctest --output-on-failure -j"$((2 * $(nproc)))" "$@"
