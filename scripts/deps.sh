#!/usr/bin/env bash
# Installs the Debian packages that are missing, of one list and the packages named after it:
#   scripts/deps.sh run [package ...]    what the program needs to build and run (packages.txt)
#   scripts/deps.sh [test [package ...]] that and what the tests and benchmarks need as well
#                                        (packages-tests.txt)
# Works as root and as a user with sudo.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lists=(packages.txt)
case "${1:-test}" in
  run) ;;
  test) lists+=(packages-tests.txt) ;;
  *) echo "usage: scripts/deps.sh [run|test] [package ...]" >&2; exit 2 ;;
esac
[ $# -eq 0 ] || shift
mapfile -t wanted < <(cd "$here" && grep -hvE '^\s*(#|$)' "${lists[@]}")
wanted+=("$@")
named="scripts/${lists[*]}"
named=${named// / and scripts/}
# One query for all: a second start should not wait on the package database.
declare -A installed=()
while read -r state name; do
  [ "$state" = ii ] && installed[$name]=1
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for p in "${wanted[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "All ${#wanted[@]} packages of $named${*:+ and $*} are installed."
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
