#!/usr/bin/env bash
# Runs scripts/check-test-properties over a scratch build folder holding one discovery handed an
# ENVIRONMENT list (its label lost with it) and one handed a property for each value, beside a test
# without a label; prints the check's output and ends with its exit code.
#   split_properties.sh
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat >"$scratch/CTestTestfile.cmake" <<'TESTS'
add_test(unlabelled /bin/true)
set_tests_properties(unlabelled PROPERTIES ENVIRONMENT "A=1")
add_test(labelled /bin/true)
set_tests_properties(labelled PROPERTIES LABELS orvel_fixture)
TESTS
cat >"$scratch/fixture_tests[1]_include.cmake" <<'DISCOVERY'
      TEST_PROPERTIES [==[ENVIRONMENT;A=1;B=2;LABELS;orvel_fixture]==]
      TEST_PROPERTIES [==[ENVIRONMENT;A=1;ENVIRONMENT_MODIFICATION;B=set:2;LABELS;orvel_fixture]==]
DISCOVERY
"$root/scripts/check-test-properties" "$scratch"
