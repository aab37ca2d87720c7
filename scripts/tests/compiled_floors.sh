#!/usr/bin/env bash
# Builds the tree FIXTURE in a scratch folder with Ninja and checks its floors as compiled
# (scripts/check-floors --build); prints the check's output and ends with its exit code.
#   compiled_floors.sh FIXTURE
set -uo pipefail
fixture=$(cd "$1" && pwd)
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Asked before the first configure, so that it writes the code model at once.
mkdir -p "$scratch/.cmake/api/v1/query" && : >"$scratch/.cmake/api/v1/query/codemodel-v2"
cmake -S "$fixture" -B "$scratch" -G Ninja >"$scratch/configure.log" 2>&1 || {
  cat "$scratch/configure.log"; echo "the fixture did not configure"; exit 2; }
cmake --build "$scratch" >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; echo "the fixture did not build"; exit 2; }
"$root/scripts/check-floors" --root "$fixture" --build "$scratch"
