#!/usr/bin/env bash
# Runs one phase of scripts/test over a scratch test list that holds no test of that phase, as a run
# whose labels select nothing would, and ends as the phase did.
#   empty_phase.sh PHASE
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'add_test(other "true")\nset_tests_properties(other PROPERTIES LABELS other)\n' >"$scratch/CTestTestfile.cmake"
cd "$scratch" || exit 2
ORVEL_TEST_RESULTS=$scratch ORVEL_TEST_DESKTOP_SESSION=sway ORVEL_TEST_DESKTOPS=$scratch "$root/scripts/test" --phase "$1" 2>&1
rc=$?
exit "$rc"
