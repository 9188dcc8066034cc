#!/bin/sh
# Plays the same generated clip with our player and with mpv, headless, and
# prints wall time, CPU time and A-V figures of each.
#   bench/playback_vs_mpv.sh [BUILD_DIR] [SECONDS]
# Ours: --stats gives A-V against the audible sound (SDL's dummy device).
# mpv: --ao=null --vo=null, A-V from its avsync property (against null audio,
# and mpv draws nothing, so its CPU time has no presentation in it).
set -e
build=${1:-build}
seconds=${2:-60}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
clip="$dir/clip.avi"
ffmpeg -v error -f lavfi -i "testsrc2=size=640x360:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:duration=$seconds" \
    -c:v mpeg4 -q:v 4 -c:a libmp3lame -b:a 128k "$clip"
echo "clip: $seconds s, 640x360 25 fps MPEG-4 + MP3"

export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config"
mkdir -p "$HOME"
printf '<Settings Version="1600" ShowCounter="20"/>' > "$dir/quiet.mvo"
SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy /usr/bin/time -f "%e %U %S" -o "$dir/ours.time" \
    "$build/morvent" --stats="$dir/stats.txt" --quit-at-end "$dir/quiet.mvo" "$clip" >"$dir/ours.log" 2>&1 || cat "$dir/ours.log"
read -r wall user sys < "$dir/ours.time"
echo "morvent: wall ${wall} s, cpu $(echo "$user + $sys" | bc) s ($user user, $sys sys); $(tail -n 1 "$dir/stats.txt")"

if command -v mpv >/dev/null 2>&1; then
    cat > "$dir/av.lua" <<'LUA'
local n, sum, mx, t0 = 0, 0, 0, nil
mp.observe_property("avsync", "number", function(_, v)
  if v == nil then return end
  local now = mp.get_time()
  if t0 == nil then t0 = now end
  n = n + 1; sum = sum + math.abs(v)
  if now - t0 > 1 and math.abs(v) > mx then mx = math.abs(v) end
end)
mp.register_event("shutdown", function()
  io.stderr:write(string.format("avsync samples=%d av_mean_ms=%.2f av_max_ms=%.2f\n",
    n, n > 0 and sum / n * 1000 or 0, mx * 1000))
end)
LUA
    /usr/bin/time -f "%e %U %S" -o "$dir/mpv.time" mpv --no-config --ao=null --vo=null \
        --really-quiet --script="$dir/av.lua" "$clip" 2> "$dir/mpv.log"
    read -r wall user sys < "$dir/mpv.time"
    echo "mpv:     wall ${wall} s, cpu $(echo "$user + $sys" | bc) s ($user user, $sys sys); $(grep avsync "$dir/mpv.log")"
else
    echo "mpv: not installed"
fi
