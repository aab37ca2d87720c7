#!/usr/bin/env bash
# Runs scripts/desktop-root against a stand-in mmdebstrap in a scratch cache folder: a make that fails
# part way leaves no root that counts as made, the next make clears what it left and makes one, and
# of two roots of an older package list the one a desktop holds stays while the other goes. Names
# each fault; exits 1 on any.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
cat >"$scratch/bin/mmdebstrap" <<'STANDIN'
#!/bin/sh
for target; do :; done
mkdir -p "$target/usr/bin" "$target/etc" && touch "$target/usr/bin/gnome-shell" && chmod +x "$target/usr/bin/gnome-shell"
[ -z "${ORVEL_STANDIN_FAILS:-}" ]
STANDIN
chmod +x "$scratch/bin/mmdebstrap"
export PATH="$scratch/bin:$PATH" ORVEL_DESKTOP_ROOTS="$scratch/roots"
tool=$root/scripts/desktop-root
faults=0
fault() { echo "desktop_root: $*"; faults=$((faults + 1)); }

if [ "$(id -u)" != 0 ]; then
  "$tool" make >/dev/null 2>&1
  [ $? = 2 ] || fault "a make without root did not refuse"
  exit $((faults > 0))
fi
ORVEL_STANDIN_FAILS=1 "$tool" make >/dev/null 2>&1 && fault "a failed mmdebstrap counted as a make"
"$tool" path >/dev/null && fault "a failed make left a root that counts as made"
"$tool" make >/dev/null 2>&1 || fault "a make after a failed one failed"
made=$("$tool" path) || fault "a make left no root"
[ -z "$(ls -A "$scratch/roots" | grep '^\.making')" ] || fault "what the failed make left is still there"

rm -rf "$made"
mkdir "$scratch/roots/trixie-held" "$scratch/roots/trixie-unused"
exec {held}<"$scratch/roots/trixie-held"
flock -s "$held"
"$tool" make >/dev/null 2>&1 || fault "a make beside older roots failed"
[ -d "$scratch/roots/trixie-held" ] || fault "a root a desktop holds was removed"
[ -e "$scratch/roots/trixie-unused" ] && fault "an unused root of an older list was kept"
[ "$("$tool" path)" = "$made" ] || fault "the new make is not where the list's hash says"
exit $((faults > 0))
