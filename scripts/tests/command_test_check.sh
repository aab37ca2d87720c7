#!/usr/bin/env bash
# The command tests' check (cmake/OrvelCommandTest.cmake) passes a command only when both its exit
# code and its output are the expected ones: a crash or a missing program that printed the message,
# a wrong message with the right code, and a wrong code with the right message all fail it.
#   command_test_check.sh [CMAKE]
set -uo pipefail
cmake=${1:-cmake}
here="$(cd "$(dirname "$0")" && pwd)"
check="$here/../../cmake/OrvelCommandTest.cmake"
run() {  # run EXIT REGEX COMMAND...
  local code=$1 regex=$2
  shift 2
  "$cmake" "-DEXPECTED_EXIT=$code" "-DEXPECTED_OUTPUT=$regex" -P "$check" -- "$@" >/dev/null 2>&1
}
failures=0
expect() {  # expect pass|fail DESCRIPTION EXIT REGEX COMMAND...
  local want=$1 what=$2
  shift 2
  if run "$@"; then got=pass; else got=fail; fi
  if [ "$got" != "$want" ]; then
    echo "$what: the check said $got, expected $want"
    failures=$((failures + 1))
  fi
}
expect pass "the message and the code" 2 "^refused: x" sh -c 'echo "refused: x"; exit 2'
expect pass "a message on standard error" 0 "on error" sh -c 'echo "on error" >&2'
expect fail "the message, then a crash" 2 "^refused: x" sh -c 'echo "refused: x"; kill -SEGV $$'
expect fail "a crash under the shell (139)" 2 "^refused: x" sh -c 'echo "refused: x"; sh -c "kill -SEGV \$\$"'
expect fail "a missing program" 127 "" "$here/no-such-program"
expect fail "a missing program under the shell" 2 "not found" sh -c "$here/no-such-program"
expect fail "the code with another message" 2 "^refused: x" sh -c 'echo "refused: y"; exit 2'
expect fail "the message with another code" 2 "^refused: x" sh -c 'echo "refused: x"; exit 1'
[ "$failures" -eq 0 ] && echo "ok"
