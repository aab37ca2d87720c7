#!/bin/sh
# orvel-textpass over a real data folder, and no scratch folder left behind.
#   data_folder_test.sh ORVEL_TEXTPASS ORVEL_DICTIONARY
set -u
textpass=$1
dictionary=$2
fail() { echo "FAIL: $*"; exit 1; }

data=$(mktemp -d) || fail "mktemp"
trap 'rm -rf "$data"' EXIT

# A rule written into the folder's dictionary store is applied by word-replace there.
"$dictionary" --data-dir "$data" add-rule "cube nettis" Kubernetes >/dev/null || fail "add-rule"
out=$(printf 'deploy on cube nettis' | "$textpass" word-replace --data-dir "$data") || fail "word-replace"
[ "$out" = "deploy on Kubernetes" ] || fail "word-replace gave '$out'"

# Without --data-dir the rule is not there (a scratch folder of its own)...
out=$(printf 'deploy on cube nettis' | "$textpass" word-replace) || fail "word-replace without a data folder"
[ "$out" = "deploy on cube nettis" ] || fail "scratch run gave '$out'"

# ...and that scratch folder is gone once the command has exited.
printf 'deploy on cube nettis' | "$textpass" word-replace >/dev/null &
pid=$!
wait "$pid" || fail "word-replace in a scratch folder ended with $?"
tmp=${TMPDIR:-/tmp}
[ ! -e "$tmp/orvel-tests-$pid" ] || fail "scratch folder $tmp/orvel-tests-$pid left behind"

# A data folder that does not exist is refused as a usage error (2; a crash is no refusal), not created.
printf 'x' | "$textpass" word-replace --data-dir "$data/missing" 2>/dev/null
status=$?
[ "$status" -eq 2 ] || fail "a missing data folder ended with $status, expected 2"
[ ! -e "$data/missing" ] || fail "missing folder was created"
echo "ok"
