#!/usr/bin/env bash
# A tool asked for --help prints its usage and ends with 0, and writes nothing: no file in the folder
# it runs in, nor in a home folder of its own.
#   help_writes_nothing.sh TOOL
set -uo pipefail
tool=$1
work=$(mktemp -d) home=$(mktemp -d)
trap 'rm -rf "$work" "$home"' EXIT
out=$(cd "$work" && env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
  timeout 20 "$tool" --help </dev/null 2>&1)
code=$?
failed=0
if [ "$code" -ne 0 ]; then
  echo "$(basename "$tool") --help ended with $code"
  failed=1
fi
if ! grep -q '^usage: ' <<<"$out"; then
  echo "$(basename "$tool") --help printed no usage: $out"
  failed=1
fi
written=$(find "$work" "$home" -mindepth 1 -print)
if [ -n "$written" ]; then
  echo "$(basename "$tool") --help wrote: $written"
  failed=1
fi
exit "$failed"
