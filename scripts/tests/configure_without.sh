#!/usr/bin/env bash
# Configures this checkout in a scratch build folder as on a machine without the pkg-config module
# MODULE (pkg-config answers as if its .pc file were absent), prints the configure's output and ends
# with its exit code.
#   configure_without.sh CMAKE MODULE
set -uo pipefail
cmake=$1 module=$2
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
real=$(command -v pkg-config) || { echo "pkg-config is not installed"; exit 2; }
cat >"$scratch/pkg-config" <<WRAPPER
#!/bin/sh
for argument in "\$@"; do
  [ "\$argument" = "$module" ] && exit 1
done
exec "$real" "\$@"
WRAPPER
chmod +x "$scratch/pkg-config"
"$cmake" -S "$root" -B "$scratch/build" -DORVEL_BENCHMARKS=OFF -DPKG_CONFIG_EXECUTABLE="$scratch/pkg-config" 2>&1
