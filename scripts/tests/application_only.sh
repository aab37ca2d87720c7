#!/usr/bin/env bash
# What "start Orvel" (scripts/run) installs and builds, checked as on a machine that has only the
# application's packages:
#  - no package the application's list pulls in, with every dependency, is a test desktop's
#    compositor, portal, browser, terminal, input method or sound server, nor a test or benchmark
#    library or a tool of the suite's (apt's own answer for this machine's archive);
#  - the build without the tests configures with GoogleTest and the benchmark library not to be
#    found, lists no test for ctest, and its default target builds the application, its engine and
#    its tools and no test program, helper program or benchmark.
# Prints one line a fault, or one line that all holds.
#   application_only.sh CMAKE
set -uo pipefail
cmake=$1
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
faults=0
fault() { echo "$*"; faults=$((faults + 1)); }

mapfile -t application < <("$root/scripts/install-deps" --list application)
suite_only='^(weston|sway|xwayland|kwin-wayland|mutter|gnome-shell|xdg-desktop-portal(-.*)?|chromium|foot|xterm|ibus|fcitx5|pulseaudio|pipewire|xvfb|openbox|trayer|googletest|libgtest-dev|libgmock-dev|libbenchmark-dev|mmdebstrap|clang-format|xdotool|flite|espeak-ng)$'
while read -r package; do
  [[ $package =~ $suite_only ]] && fault "the application's packages pull in $package, a package of the suite's"
done < <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances "${application[@]}" 2>/dev/null | grep -v '^ ' | sort -u)

build=$scratch/build
command -v ninja >/dev/null || { echo "ninja is not installed"; exit 2; }
if ! "$cmake" -S "$root" -B "$build" -G Ninja -DORVEL_TESTS=OFF -DORVEL_BENCHMARKS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$scratch/configure.log" 2>&1; then
  fault "the build without the tests does not configure without GoogleTest and the benchmark library:"
  tail -n 20 "$scratch/configure.log"
else
  [ -e "$build/CTestTestfile.cmake" ] && fault "the build without the tests lists tests for ctest"
  # Every program the default target links, by the file its link writes.
  mapfile -t programs < <(ninja -C "$build" -t commands all | grep -oE ' -o [^ ]+' | awk '{print $2}' |
    grep -vE '\.(o|a|so|gch|pch|mo|qm)$' | sed 's|.*/||' | sort -u)
  declare -A built=()
  for program in "${programs[@]}"; do
    built[$program]=1
    [[ $program =~ ^(OrvelShell|OrvelEngine|orvel-[a-z-]+)$ ]] ||
      fault "the build without the tests builds $program, neither the application, its engine nor a tool"
  done
  # Looked up in the shell, not through `printf | grep -q`: grep leaves at its match while printf still
  # writes the names after it (one write each), and under pipefail that broken pipe said a program
  # the build makes was left out, whenever a busy machine ran grep between two of those writes.
  for wanted in OrvelShell OrvelEngine; do
    [ -n "${built[$wanted]:-}" ] || fault "the build without the tests leaves $wanted out"
  done
fi
[ "$faults" = 0 ] && echo "the application installs and builds alone: ${#application[@]} packages, ${#programs[@]} programs"
exit $((faults > 0))
