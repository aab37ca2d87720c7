#!/usr/bin/env bash
# OrvelShell's CPU while the recording indicator shows the waveform: the application in a home of its
# own on the tone recogniser, the recording key held for SECONDS while the pipe microphone hears tone
# words; prints the share of one core the application used over the middle of the hold.
#   scripts/test-desktop run -- bench/dictation/pill_listening_cpu.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
home=$(mktemp -d)
trap 'kill "$shell" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/.config/orvel"
echo '{"primaryRecordingShortcutMode": "hold", "shell.hasCompletedOnboarding": true, "shell.onboarding.hasAnsweredUpdateConsent": true, "shell.updateConsentRevision": 2}' \
  >"$home/.config/orvel/com.orvelapp.orvel.shell.json"
env HOME="$home" ORVEL_SPEECH_BACKEND=test-tones "$build/app/shell/OrvelShell" >"$home/out.log" 2>&1 &
shell=$!
log="$home/.local/state/orvel/logs/orvel-delivery.log"
for _ in $(seq 1 600); do grep -q "pill stage: idle" "$log" 2>/dev/null && break; sleep 0.1; done

words=()
for _ in $(seq 1 $((seconds * 2))); do words+=(hello world test the quick brown); done
"$build/tools/engine-tones/orvel-engine-tones" "$home/tones.wav" "${words[@]}" >/dev/null
sox "$home/tones.wav" -r 16000 -c 1 -b 16 -e signed-integer -t raw "$home/tones.raw" trim 0 "$seconds"

key=$(python3 -c 'import ctypes,ctypes.util
x=ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11")); x.XOpenDisplay.restype=ctypes.c_void_p
d=x.XOpenDisplay(None); print(x.XKeysymToKeycode(ctypes.c_void_p(d), x.XStringToKeysym(b"Alt_R")))')
ticks() { awk '{print $14 + $15}' "/proc/$shell/stat"; }
hz=$(getconf CLK_TCK)

xdotool keydown "$key"
(cat "$home/tones.raw" >"$ORVEL_TEST_MIC_FIFO") &
sleep 1
before=$(ticks); start=$(date +%s.%N)
sleep $((seconds - 2))
after=$(ticks); end=$(date +%s.%N)
xdotool keyup "$key"
wait %2 2>/dev/null || true
grep -q "pill stage: listening" "$log" || { echo "the recording never started" >&2; exit 1; }
python3 -c "print(f'OrvelShell while listening: {100 * ($after - $before) / $hz / ($end - $start):.1f} % of one core over {$end - $start:.1f} s')"
