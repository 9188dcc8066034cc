#!/bin/sh
# Plays a ladder of generated clips with our player and with mpv, both
# drawing into a real X11 window under Xvfb and both with silent sound, and
# prints CPU time, peak memory (VmHWM), dropped frames and A-V of each.
#   bench/playback_vs_mpv.sh [BUILD_DIR] [SECONDS] [RUNG...]
# Rungs: 360p (640x360 25 fps MPEG-4 + MP3 AVI), 720p (1280x720 30 fps
# H.264 + AAC MKV), 1080p30, 1080p60 (1920x1080 H.264 + AAC MKV); all four
# without RUNG arguments.
# Ours: --quit-at-end with SDL's dummy sound device, the renderer our own
# choice makes (MORVENT_RENDERER=gpu|software in the environment forces
# one); A-V from --stats, against the audible sound. OURS_SETTINGS adds
# settings attributes to ours, e.g. OURS_SETTINGS='PostProcessingMode="0"'
# to leave out the deblocking that mpv does not do either.
# mpv: --no-config --ao=null --vo=x11; A-V from its avsync property, drops
# from its frame-drop counters.
# The machine is shared: the load average is printed before and after.
set -e
build=$(cd "${1:-build}" && pwd)
seconds=${2:-20}
shift 2 2>/dev/null || shift $#
rungs=${*:-360p 720p 1080p30 1080p60}

for tool in ffmpeg Xvfb bc; do
    command -v $tool >/dev/null 2>&1 || { echo "needs $tool"; exit 1; }
done
if ! command -v mpv >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q mpv >/dev/null 2>&1 || true
    fi
    command -v mpv >/dev/null 2>&1 || echo "mpv: not installed, only our figures follow"
fi

dir=$(mktemp -d)
xpid=
cleanup() {
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM

# One X server for every run, the size of a common desktop.
for n in $(seq 91 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
export DISPLAY=":$n"
for i in $(seq 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.1
done

export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config"
mkdir -p "$HOME"
printf '<Settings Version="1600" ShowCounter="20" %s/>' "${OURS_SETTINGS:-}" > "$dir/quiet.mvo"

cat > "$dir/av.lua" <<'LUA'
local n, sum, mx, t0, drops = 0, 0, 0, nil, 0
mp.observe_property("avsync", "number", function(_, v)
  if v == nil then return end
  local now = mp.get_time()
  if t0 == nil then t0 = now end
  n = n + 1; sum = sum + math.abs(v)
  if now - t0 > 1 and math.abs(v) > mx then mx = math.abs(v) end
end)
local function count()
  drops = (mp.get_property_number("frame-drop-count", 0) or 0)
        + (mp.get_property_number("decoder-frame-drop-count", 0) or 0)
end
mp.observe_property("frame-drop-count", "number", count)
mp.observe_property("decoder-frame-drop-count", "number", count)
mp.register_event("shutdown", function()
  io.stderr:write(string.format("avsync dropped=%d av_mean_ms=%.2f av_max_ms=%.2f\n",
    drops, n > 0 and sum / n * 1000 or 0, mx * 1000))
end)
LUA

make_clip() {
    case $1 in
        360p) size=640x360 rate=25 v="-c:v mpeg4 -q:v 4" a="-c:a libmp3lame -b:a 128k" ext=avi ;;
        720p) size=1280x720 rate=30 v="-c:v libx264 -preset veryfast -crf 23" a="-c:a aac" ext=mkv ;;
        1080p30) size=1920x1080 rate=30 v="-c:v libx264 -preset veryfast -crf 23" a="-c:a aac" ext=mkv ;;
        1080p60) size=1920x1080 rate=60 v="-c:v libx264 -preset veryfast -crf 23" a="-c:a aac" ext=mkv ;;
        *) echo "unknown rung $1" >&2; return 1 ;;
    esac
    clip="$dir/$1.$ext"
    # shellcheck disable=SC2086
    ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=$rate:duration=$seconds" \
        -f lavfi -i "sine=frequency=440:duration=$seconds" $v $a -shortest "$clip"
}

# cpu seconds and peak resident kilobytes from /usr/bin/time's output
times_of() {
    read -r wall user sys rss < "$1"
    cpu=$(echo "$user + $sys" | bc)
    mb=$((rss / 1024))
}

field() { # key line
    echo "$2" | tr ' ' '\n' | sed -n "s/^$1=//p"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); clips of $seconds s; X server $DISPLAY 1920x1080${OURS_SETTINGS:+; ours with $OURS_SETTINGS}"
printf '%-8s | %-30s | %-30s | %s\n' rung "ours: cpu s, MB, drops, A-V mean/max ms" \
    "mpv: cpu s, MB, drops, A-V mean/max ms" "ours/mpv cpu; renderer, presenter"
for rung in $rungs; do
    make_clip "$rung"
    SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy /usr/bin/time -f "%e %U %S %M" -o "$dir/ours.time" \
        "$build/morvent" --stats="$dir/stats.txt" --quit-at-end "$dir/quiet.mvo" "$clip" \
        >"$dir/ours.log" 2>&1 || cat "$dir/ours.log"
    times_of "$dir/ours.time"
    summary=$(grep '^summary' "$dir/stats.txt" | tail -n 1)
    ours=$(printf '%6.2f %5d %4s %6s/%-7s' "$cpu" "$mb" "$(field dropped "$summary")" \
        "$(field av_mean_ms "$summary")" "$(field av_max_ms "$summary")")
    ourcpu=$cpu
    theirs="-" ratio="-"
    if command -v mpv >/dev/null 2>&1; then
        /usr/bin/time -f "%e %U %S %M" -o "$dir/mpv.time" mpv --no-config --ao=null --vo=x11 \
            --really-quiet --script="$dir/av.lua" "$clip" 2> "$dir/mpv.log" || true
        times_of "$dir/mpv.time"
        line=$(grep '^avsync' "$dir/mpv.log" | tail -n 1)
        theirs=$(printf '%6.2f %5d %4s %6s/%-7s' "$cpu" "$mb" "$(field dropped "$line")" \
            "$(field av_mean_ms "$line")" "$(field av_max_ms "$line")")
        ratio=$(echo "scale=2; $ourcpu / $cpu" | bc)
    fi
    printf '%-8s | %-30s | %-30s | %s; %s, %s\n' "$rung" "$ours" "$theirs" "$ratio" \
        "$(field renderer "$summary")" "$(field presenter "$summary")"
    rm -f "$clip"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
