#!/usr/bin/env bash
# How long `OrvelShell --dictation COMMAND` takes to reach the running application: the application in
# a home of its own on the tone recogniser, then ROUNDS command launches ("cancel", which with no
# dictation only logs "command: cancel"); for each, from the moment before the launch to the running
# copy's log line, and the launch's own run to its exit. Prints the median and the slowest of each.
#   scripts/test-desktop run -- bench/dictation/dictation_command_latency.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=${1:-build}
rounds=${2:-20}
home=$(mktemp -d)
trap 'kill "$shell" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/.config/orvel"
echo '{"primaryRecordingShortcutMode": "hold", "shell.hasCompletedOnboarding": true, "shell.onboarding.hasAnsweredUpdateConsent": true, "shell.updateConsentRevision": 2}' \
  >"$home/.config/orvel/com.orvelapp.orvel.shell.json"
env HOME="$home" ORVEL_SPEECH_BACKEND=test-tones "$build/app/shell/OrvelShell" >"$home/out.log" 2>&1 &
shell=$!
log="$home/.local/state/orvel/logs/orvel-delivery.log"
for _ in $(seq 1 600); do grep -q "pill stage: idle" "$log" 2>/dev/null && break; sleep 0.1; done
grep -q "pill stage: idle" "$log" || { echo "the application did not start" >&2; exit 1; }

arrivals=() exits=()
for round in $(seq 1 "$rounds"); do
  start=$(date +%s.%N)
  env HOME="$home" "$build/app/shell/OrvelShell" --dictation cancel >>"$home/command.log" 2>&1
  ended=$(date +%s.%N)
  for _ in $(seq 1 500); do [ "$(grep -c 'command: cancel' "$log")" -ge "$round" ] && break; sleep 0.01; done
  # The log line's own time, to the millisecond: "2026-12-25T08:27:28.488Z command: cancel ...".
  stamp=$(grep 'command: cancel' "$log" | sed -n "${round}p" | cut -d' ' -f1)
  arrived=$(date -d "$stamp" +%s.%N)
  arrivals+=("$(python3 -c "print(round(($arrived - $start) * 1000, 1))")")
  exits+=("$(python3 -c "print(round(($ended - $start) * 1000, 1))")")
done
python3 - "${arrivals[*]}" "${exits[*]}" <<'PY'
import statistics, sys
arrivals = [float(v) for v in sys.argv[1].split()]
exits = [float(v) for v in sys.argv[2].split()]
print(f"command to the running copy's log line: median {statistics.median(arrivals):.1f} ms, slowest {max(arrivals):.1f} ms ({len(arrivals)} rounds)")
print(f"command launch to its exit: median {statistics.median(exits):.1f} ms, slowest {max(exits):.1f} ms")
PY
