#!/usr/bin/env bash
# What a grown history costs OrvelShell: for a store of one filed dictation and for one of ROWS rows
# (that row copied), the application's resident memory once launched and settled, and the CPU it
# spends on each of DICTATIONS whole dictations, from the key press until the dictation's row is
# filed and the work it sets off is done. The application runs in a home of its own on the tone
# recogniser; one line per store, then how the grown store compares.
#   scripts/test-desktop run -- bench/dictation/store_growth.sh [BUILD_DIR] [ROWS] [DICTATIONS]
set -euo pipefail
build=$(realpath "${1:-build}")
rows=${2:-100000}
dictations=${3:-8}
work=$(mktemp -d)
shell=
trap '[ -n "$shell" ] && kill "$shell" 2>/dev/null; wait 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

"$build/tools/engine-tones/orvel-engine-tones" "$work/tones.wav" hello world test >/dev/null
sox "$work/tones.wav" -r 16000 -c 1 -b 16 -e signed-integer -t raw "$work/tones.raw" pad 0.4 0.6
key=$(python3 -c 'import ctypes,ctypes.util
x=ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11")); x.XOpenDisplay.restype=ctypes.c_void_p
d=x.XOpenDisplay(None); print(x.XKeysymToKeycode(ctypes.c_void_p(d), x.XStringToKeysym(b"Alt_R")))')
hz=$(getconf CLK_TCK)

launch() {  # launch HOME: starts the application there and waits until it is idle
    env HOME="$1" ORVEL_SPEECH_BACKEND=test-tones "$build/app/shell/OrvelShell" >>"$1/out.log" 2>&1 &
    shell=$!
    for _ in $(seq 1 900); do grep -q "pill stage: idle" "$1/.local/state/orvel/logs/orvel-delivery.log" 2>/dev/null && return; sleep 0.1; done
    echo "the application never became idle" >&2
    exit 1
}
quit() {
    kill "$shell"
    wait "$shell" 2>/dev/null || true
    shell=
}
filed() { grep -c "history: row filed" "$1/.local/state/orvel/logs/orvel-delivery.log" 2>/dev/null || true; }
dictate() {  # dictate HOME: one dictation, returned once its row is filed
    local before
    before=$(filed "$1")
    xdotool keydown "$key"
    sleep 0.5  # the capture opens
    cat "$work/tones.raw" >"$ORVEL_TEST_MIC_FIFO"
    sleep 2.6
    xdotool keyup "$key"
    for _ in $(seq 1 300); do [ "$(filed "$1")" -gt "$before" ] && return; sleep 0.1; done
    echo "a dictation was not filed:" >&2
    tail -n 30 "$1/.local/state/orvel/logs/orvel-delivery.log" >&2
    exit 1
}
ticks() { awk '{print $14 + $15}' "/proc/$shell/stat"; }
rssKiB() { awk '/^VmRSS:/ {print $2}' "/proc/$shell/status"; }

measure() {  # measure ROWS: prints "rows=N rss=KiB cpu=seconds-per-dictation"
    local home=$work/home-$1
    mkdir -p "$home/.config/orvel"
    echo '{"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation", "shell.hasCompletedOnboarding": true, "shell.onboarding.hasAnsweredUpdateConsent": true, "shell.updateConsentRevision": 2, "shell.install.hasOfferedMenuEntry": true, "shell.audioBacklog.answered": true}' \
        >"$home/.config/orvel/com.orvelapp.orvel.shell.json"
    # One real dictation makes the store and its row; the grown store is that row copied.
    launch "$home"
    dictate "$home"
    sleep 1
    quit
    local store=$home/.local/share/com.orvelapp.orvel/default.store
    if [ "$1" -gt 1 ]; then
        local columns
        columns=$(sqlite3 "$store" "SELECT group_concat(name, ', ') FROM pragma_table_info('ZTRANSCRIPTION') WHERE name NOT IN ('Z_PK', 'ZAUDIOFILEURL')")
        sqlite3 "$store" "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < $1)
            INSERT INTO ZTRANSCRIPTION ($columns) SELECT $columns FROM ZTRANSCRIPTION, n WHERE Z_PK = 1"
    fi
    : >"$home/.local/state/orvel/logs/orvel-delivery.log"
    launch "$home"
    sleep 8  # what the launch sets off on its workers settles
    local rss before after
    rss=$(rssKiB)
    before=$(ticks)
    for _ in $(seq 1 "$dictations"); do
        dictate "$home"
        sleep 2  # the work a filed row sets off
    done
    after=$(ticks)
    quit
    # The recording and the pauses cost the same at either size: the difference is the store's.
    python3 -c "print(f'rows=$1 rss={$rss / 1024:.1f} MiB cpu={($after - $before) / $hz / $dictations:.3f} s per dictation')"
}

measure 1 >"$work/small"
cat "$work/small"
measure "$rows" >"$work/grown"
cat "$work/grown"
python3 - "$(cat "$work/small")" "$(cat "$work/grown")" <<'EOF'
import re, sys
def figures(line):
    return float(re.search(r"rss=([\d.]+)", line).group(1)), float(re.search(r"cpu=([\d.]+)", line).group(1))
(rss0, cpu0), (rss1, cpu1) = figures(sys.argv[1]), figures(sys.argv[2])
print(f"grown store: RSS at launch {100 * (rss1 / rss0 - 1):+.1f} %, CPU per dictation {100 * (cpu1 / cpu0 - 1):+.1f} %")
EOF
