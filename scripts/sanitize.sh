#!/usr/bin/env bash
# A sanitizer run in one command: builds into a folder of its own and runs the named tests, or
# every test when none is named.
#   scripts/sanitize.sh address [tst_name ...]  address and undefined-behaviour sanitizers (build-asan)
#   scripts/sanitize.sh thread [tst_name ...]   thread sanitizer with Qt's locks annotated (build-tsan)
# Environment: CORVEN_SANITIZE_DIR (build folder), CORVEN_SANITIZE_JOBS (builds and tests at once,
# default 4), CORVEN_SANITIZE_LEAKS=1 (address: leak check as well), CORVEN_TSAN_DIRS (thread:
# what is instrumented; the default covers storage, upload, links, threads and processing).
# Exits non-zero when a build fails, a test fails or a sanitizer reports.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage() { sed -n '2,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[ $# -ge 1 ] || usage
kind=$1
shift
for name in "$@"; do
  [[ $name =~ ^tst_[a-z0-9_]+$ ]] || { echo "not a test name: $name" >&2; exit 2; }
done
jobs=${CORVEN_SANITIZE_JOBS:-4}

case "$kind" in
  address)
    build=${CORVEN_SANITIZE_DIR:-$root/build-asan}
    flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
    config=(-DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
            -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined")
    leaks=0
    [ "${CORVEN_SANITIZE_LEAKS:-0}" = 1 ] && leaks=1
    # Qt's offscreen platform plugin keeps 368 bytes for good; that is not ours.
    export ASAN_OPTIONS="detect_leaks=$leaks:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    export LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
    # Without halt_on_error the undefined-behaviour sanitizer only prints and the test passes.
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
    ;;
  thread)
    build=${CORVEN_SANITIZE_DIR:-$root/build-tsan}
    dirs=${CORVEN_TSAN_DIRS:-"Sources/Datalayer;Sources/Controller;Sources/Communication/*.cpp;Sources/Communication/Messages/Message.cpp;Sources/Communication/Messages/UploadDataPage*.cpp;Sources/Communication/Messages/PageDecoder.cpp;Sources/Communication/Messages/ParseDataStream.cpp;Sources/Communication/Messages/GetFlashPages.cpp;Sources/DSP/*.cpp;Sources/Log/*.cpp;Sources/TaskEdge.cpp"}
    config=(-DCMAKE_PROJECT_INCLUDE="$root/tools/tsan/ThreadSanitizer.cmake" "-DCORVEN_TSAN_DIRS=$dirs")
    # Any report makes the test exit 66; accesses inside Qt and glib (not instrumented) are left out.
    export TSAN_OPTIONS="halt_on_error=0 report_signal_unsafe=0 ignore_noninstrumented_modules=1 exitcode=66 suppressions=$root/tests/support/tsan.supp${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
    ;;
  *) usage ;;
esac

bash "$root/scripts/deps.sh"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${config[@]}" \
      -DCORVEN_TEST_TIMEOUT_FACTOR=5 >/dev/null

# The tests alone (no benchmarks); every test target brings the program and the test launcher.
if [ $# -gt 0 ]; then
  tests=("$@")
else
  mapfile -t tests < <(ninja -C "$build" -t targets all | cut -d: -f1 | grep -E '^tst_[a-z0-9_]+$' | sort -u)
fi
targets=("${tests[@]}")
for name in "${tests[@]}"; do
  # Screen tests load the QML stand-in module as well.
  if [[ $name == tst_gui* ]]; then targets+=(corven_qml_material); break; fi
done
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

cd "$build"
# Qt Test's own limit per test function is 300 s; the sanitizers' slowdown needs more.
export QTEST_FUNCTION_TIMEOUT=${QTEST_FUNCTION_TIMEOUT:-1800000}
if [ $# -gt 0 ]; then
  pattern="^($(IFS='|'; echo "$*"))\$"
  ctest -j"$jobs" --output-on-failure -R "$pattern"
else
  ctest -j"$jobs" --output-on-failure
fi
