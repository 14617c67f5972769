#!/usr/bin/env bash
# Times what opening a movie that needs re-encoding costs once its prepared file exists:
# `telvane prepare` reusing it against a bare ffprobe of the source, and `plan --force-transcode`
# against `plan` of a movie that would be copied. Both need the HEVC encoder's arguments, found once per machine and kept.
# Usage: bench/reuse.sh [path/to/telvane] [runs]   (default: build/test/src/telvane, 5 runs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
telvane="${1:-$root/build/test/src/telvane}"
runs="${2:-5}"
[[ -x "$telvane" ]] || { echo "no telvane at $telvane (build first, or pass its path)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"
# MPEG-2 is never copied, so this movie is always re-encoded.
ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=1280x720:rate=24:duration=10" -f lavfi -i sine=duration=10 \
  -c:v mpeg2video -b:v 4M -c:a mp2 "$work/Film.mkv"
"$telvane" prepare "$work/Film.mkv" >/dev/null 2>&1   # the first time: re-encoded, the encoder found and kept
# H.264 is copied unless a re-encode is forced.
ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=1280x720:rate=24:duration=10" -c:v libx264 -preset ultrafast \
  "$work/Copy.mkv"

seconds() {
  local start end
  start="$(date +%s.%N)"
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end="$(date +%s.%N)"
  echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

reuse=() probe=() forced=() plain=()
for ((i = 0; i < runs; i++)); do
  reuse+=("$(seconds "$telvane" prepare "$work/Film.mkv")")
  probe+=("$(seconds ffprobe -v error -print_format json -show_streams -show_format "$work/Film.mkv")")
  forced+=("$(seconds "$telvane" plan "$work/Copy.mkv" --force-transcode)")
  plain+=("$(seconds "$telvane" plan "$work/Copy.mkv")")
done
"$telvane" prepare "$work/Film.mkv" 2>&1 | grep -q "Prepared earlier, reusing" ||
  { echo "the prepared file was not reused" >&2; exit 1; }
a="$(median "${reuse[@]}")" b="$(median "${probe[@]}")" c="$(median "${forced[@]}")" d="$(median "${plain[@]}")"
printf '%-52s %8s\n' "median of $runs runs" "seconds"
printf '%-52s %8.3f\n' "re-encoded movie: telvane prepare (reuse)" "$a"
printf '%-52s %8.3f\n' "re-encoded movie: bare ffprobe" "$b"
printf '%-52s %7.2fx\n' "ratio (reuse / ffprobe)" "$(echo "$a / $b" | bc -l)"
printf '%-52s %8.3f\n' "telvane plan --force-transcode" "$c"
printf '%-52s %8.3f\n' "telvane plan" "$d"
printf '%-52s %7.2fx\n' "ratio (forced / plain)" "$(echo "$c / $d" | bc -l)"
