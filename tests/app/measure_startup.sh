#!/bin/sh
# Start-up time to the first painted window and the peak memory of an idle
# player, over fresh per-user state each run. Not a test: figures for notes.
#
#   tests/app/measure_startup.sh [player] [runs] [idle seconds]
#   SDL_VIDEODRIVER=offscreen tests/app/measure_startup.sh build/morvent 9 3
#   xvfb-run -a tests/app/measure_startup.sh build/morvent 9 3
#
# Prints the median milliseconds from process start to the first paint of
# the main window (the "Painted" milestone of MORVENT_TRACE) and the largest
# VmHWM seen after the player has idled.
player=${1:-build/morvent}
runs=${2:-9}
idle=${3:-3}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
times=""
peak=0
for i in $(seq "$runs"); do
    h=$(mktemp -d)
    mkdir -p "$h/run"
    HOME=$h XDG_CONFIG_HOME=$h/.config XDG_DATA_HOME=$h/.local/share XDG_CACHE_HOME=$h/.cache \
        XDG_RUNTIME_DIR=$h/run MORVENT_TRACE=1 "$player" 2>"$h/log" &
    pid=$!
    for j in $(seq 400); do grep -q ' Go$' "$h/log" && break; sleep 0.05; done
    sleep "$idle"
    kb=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
    [ "${kb:-0}" -gt "$peak" ] && peak=$kb
    kill -TERM "$pid"
    wait "$pid"
    times="$times $(awk '/ Painted$/ {print $2}' "$h/log")"
    rm -rf "$h"
done
echo "$times" | tr ' ' '\n' | sed '/^$/d' | sort -n |
    awk -v n="$runs" -v peak="$peak" '{ a[NR] = $1 } END {
        printf "first paint: median %.1f ms (min %.1f, max %.1f, %d runs); idle peak memory: %d kB\n",
               (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2), a[1], a[NR], NR, peak }'
