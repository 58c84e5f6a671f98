#!/usr/bin/env bash
# Installs what is missing, then configures and builds into ./build (or $CORVEN_BUILD_DIR).
# Arguments name the targets to build; none: everything (program, tests, benchmarks).
# CORVEN_PACKAGES: the arguments of scripts/deps.sh (default "test": the packages of the program,
# its tests and benchmarks).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck disable=SC2086 # a list name and package names
bash "$root/scripts/deps.sh" ${CORVEN_PACKAGES:-test}
build=${CORVEN_BUILD_DIR:-$root/build}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Paths relative to the tree, so clones and work trees in other folders share the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# CORVEN_EDITION (MERKA, VESKA, KOLVAR, DRIM, Kimto, NURVA, VORDANE) picks the built-in edition.
type=${CORVEN_BUILD_TYPE:-RelWithDebInfo}
configured() {
  local cache="$build/CMakeCache.txt"
  [ -f "$build/build.ninja" ] && [ -f "$cache" ] && grep -qx "CMAKE_BUILD_TYPE:STRING=$type" "$cache" \
    && { [ -z "${CORVEN_EDITION:-}" ] || grep -qx "CORVEN_EDITION:STRING=$CORVEN_EDITION" "$cache"; }
}
# A folder configured without the benchmarks' libraries (scripts/run.sh does not install them)
# is configured again once they are there.
foundSince() {
  local cache="$build/CMakeCache.txt" entry name
  for entry in fmt:libfmt-dev benchmark:libbenchmark-dev; do
    name=${entry%%:*}
    grep -qx "${name}_DIR:PATH=${name}_DIR-NOTFOUND" "$cache" \
      && dpkg-query -W -f='${db:Status-Abbrev}' "${entry#*:}" 2>/dev/null | grep -q '^ii' && return 0
  done
  return 1
}
# Ninja runs CMake again by itself when a build file changed: only a new build folder, other
# settings or newly installed benchmark libraries need it here.
{ configured && ! foundSince; } || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
                                        ${CORVEN_EDITION:+-DCORVEN_EDITION=$CORVEN_EDITION} >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
