#!/usr/bin/env bash
# Times `telvane thumbnails` and `telvane poster` on a generated 1080p movie of five minutes,
# each beside the bare ffmpeg command it runs, so the cost of our own layer shows.
# Usage: bench/artwork.sh [path/to/telvane] [runs]   (default: build/test/src/telvane, 3 runs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
telvane="${1:-$root/build/test/src/telvane}"
runs="${2:-3}"
[[ -x "$telvane" ]] || { echo "no telvane at $telvane (build first, or pass its path)" >&2; exit 2; }

media="${TMPDIR:-/tmp}/telvane-bench"
movie="$media/1080p-300s.mp4"
mkdir -p "$media"
if [[ ! -s "$movie" ]]; then
  echo "making $movie (once)..." >&2
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=24:duration=300" \
    -c:v libx264 -preset ultrafast -crf 32 -g 48 -pix_fmt yuv420p "$movie.part.mp4"
  mv "$movie.part.mp4" "$movie"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Our caches and log go to the scratch folder, not the user's.
export XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"

# Runs a command `runs` times; prints the median wall time in seconds and the peak memory in MB.
measure() {
  local times=() peak=0 line
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -o "$work/time" -f '%e %M' "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    line="$(tail -1 "$work/time")"
    times+=("${line% *}")
    ((${line#* } > peak)) && peak="${line#* }"
  done
  local median
  median="$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")"
  printf '%8.2f s %8.1f MB' "$median" "$(echo "$peak / 1024" | bc -l)"
}

strip="$work/strip"
bare_strip() {
  rm -rf "$strip" && mkdir -p "$strip"
  ffmpeg -v error -nostdin -hwaccel auto -skip_frame nokey -i "$movie" -an -sn -vf "fps=1/5,scale=480:-2" \
    -q:v 6 -y "$strip/%04d.jpg"
}
bare_grab() {
  ffmpeg -v error -nostdin -ss 24.00 -i "$movie" -an -sn -frames:v 1 \
    -vf "scale=1280:-2:flags=lanczos,format=yuvj420p" -q:v 3 -y "$work/poster.jpg"
}
export -f bare_strip bare_grab
export movie strip work

printf '%-44s %10s %11s\n' "1080p, 300 s, median of $runs runs" "time" "peak RSS"
printf '%-44s %s\n' "thumbnails: telvane thumbnails" "$(measure "$telvane" thumbnails "$movie")"
printf '%-44s %s\n' "thumbnails: bare ffmpeg (fps=1/5, key frames)" "$(measure bash -c bare_strip)"
printf '%-44s %s\n' "poster: telvane poster (probe + grab at 24 s)" "$(measure "$telvane" poster "$movie")"
printf '%-44s %s\n' "poster: bare ffmpeg grab at 24 s" "$(measure bash -c bare_grab)"
printf '%-44s %s\n' "poster: telvane poster --at 150" "$(measure "$telvane" poster "$movie" --at 150)"
