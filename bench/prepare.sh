#!/usr/bin/env bash
# Times `telvane prepare` on a generated movie of a few hundred MB (the repack case) beside the
# bare ffmpeg command it runs, and opening an Apple-native file beside the bare ffprobe call.
# Usage: bench/prepare.sh [path/to/telvane] [runs]   (default: build/test/src/telvane, 3 runs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
telvane="${1:-$root/build/test/src/telvane}"
runs="${2:-3}"
[[ -x "$telvane" ]] || { echo "no telvane at $telvane (build first, or pass its path)" >&2; exit 2; }

media="${TMPDIR:-/tmp}/telvane-bench"
mkdir -p "$media"
mkv="$media/repack-300MB.mkv"
native="$media/native.mp4"
if [[ ! -s "$mkv" ]]; then
  echo "making $mkv (once)..." >&2
  # Noise compresses badly, so ten minutes of small frames make a few hundred MB quickly.
  ffmpeg -v error -nostdin -y -f lavfi -i "nullsrc=size=640x360:rate=25:duration=600,geq=random(1)*255:128:128" \
    -f lavfi -i "sine=frequency=440:duration=600" -c:v libx264 -preset ultrafast -b:v 4M -pix_fmt yuv420p \
    -c:a ac3 -b:a 192k "$mkv.part.mkv"
  mv "$mkv.part.mkv" "$mkv"
fi
if [[ ! -s "$native" ]]; then
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=1280x720:rate=24:duration=60" -f lavfi -i sine=duration=60 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -movflags +faststart "$native.part.mp4"
  mv "$native.part.mp4" "$native"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"
cp "$mkv" "$work/Film.mkv"
cp "$native" "$work/Native.mp4"

# The exact argument list telvane would run, from its own plan.
mapfile -t arguments < <("$telvane" plan "$work/Film.mkv" --json | python3 -c 'import json,sys; print("\n".join(json.load(sys.stdin)["arguments"]))')
bare_output="$work/bare.mp4.part"
for i in "${!arguments[@]}"; do
  [[ "${arguments[$i]}" == *.part ]] && arguments[$i]="$bare_output"
done

# Median wall time of `runs` runs of a command.
median() {
  local times=()
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/Film.mp4" "$work/.Film.mp4.telvane" "$bare_output"
    local start end
    start="$(date +%s.%N)"
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    end="$(date +%s.%N)"
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

size_mb="$(($(stat -c %s "$mkv") / 1000000))"
ours="$(median "$telvane" prepare "$work/Film.mkv")"
bare="$(median ffmpeg "${arguments[@]}")"
native_ours="$(median "$telvane" prepare "$work/Native.mp4")"
native_bare="$(median ffprobe -v error -print_format json -show_streams -show_format "$work/Native.mp4")"

printf '%-52s %8s\n' "median of $runs runs" "seconds"
printf '%-52s %8.3f\n' "repack ${size_mb} MB: telvane prepare" "$ours"
printf '%-52s %8.3f\n' "repack ${size_mb} MB: bare ffmpeg, same arguments" "$bare"
printf '%-52s %8.3f\n' "ratio (telvane / bare)" "$(echo "$ours / $bare" | bc -l)"
# What telvane adds is about one ffprobe run before ffmpeg starts, whatever the movie's size.
printf '%-52s %8.3f\n' "overhead (telvane - bare)" "$(echo "$ours - $bare" | bc -l)"
printf '%-52s %8.3f\n' "Apple-native file: telvane prepare" "$native_ours"
printf '%-52s %8.3f\n' "Apple-native file: bare ffprobe" "$native_bare"
