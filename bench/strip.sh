#!/usr/bin/env bash
# Times `telvane thumbnails` against the single-pass command it stands for (ffmpeg with
# -skip_frame nokey alone) on 1080p movies of 5, 20 and 60 minutes in MP4 and Matroska, checks
# that both wrote the same frames byte for byte, and prints the ratio of each pair.
# Usage: bench/strip.sh [path/to/telvane] [runs]   (default: build/test/src/telvane, 3 runs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
telvane="${1:-$root/build/test/src/telvane}"
runs="${2:-3}"
[[ -x "$telvane" ]] || { echo "no telvane at $telvane (build first, or pass its path)" >&2; exit 2; }
source "$root/bench/media.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"

# Wall seconds of one run of a command, its output thrown away.
seconds() {
  local start end
  start="$(date +%s.%N)"
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end="$(date +%s.%N)"
  echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

# The plain command of the strip: the interval telvane picks, key frames skipped in the decoder.
single_pass() {
  local movie="$1" interval="$2" out="$3"
  rm -rf "$out" && mkdir -p "$out"
  ffmpeg -v error -nostdin -hwaccel auto -skip_frame nokey -i "$movie" -an -sn \
    -vf "fps=1/$interval,scale=480:-2" -q:v 6 -y "$out/%04d.jpg"
}
export -f single_pass

printf '%-22s %10s %12s %8s %s\n' "1080p, median of $runs" "telvane s" "single s" "ratio" "frames"
for minutes in 5 20 60; do
  for extension in mp4 mkv; do
    movie="$(bench_movie "$minutes" "$extension")"
    interval=$(((minutes * 60 + 150) / 300)); ((interval < 5)) && interval=5
    ours=() bare=()
    # Taken in turns, so a drift in the machine's speed touches both alike.
    for ((i = 0; i < runs; i++)); do
      ours+=("$(seconds "$telvane" thumbnails "$movie")")
      bare+=("$(seconds bash -c 'single_pass "$0" "$1" "$2"' "$movie" "$interval" "$work/single")")
    done
    strip="$(find "$XDG_CACHE_HOME/Telvane/Thumbs" -mindepth 1 -maxdepth 1 -type d | head -1)"
    same="same"
    diff -rq "$strip" "$work/single" | grep -v 'strip.json' | grep -q . && same="DIFFERENT"
    count="$(find "$work/single" -name '*.jpg' | wc -l)"
    a="$(median "${ours[@]}")" b="$(median "${bare[@]}")"
    printf '%-22s %10.2f %12.2f %7.2fx %s\n' "$minutes min $extension" "$a" "$b" "$(echo "$a / $b" | bc -l)" \
      "$count, $same"
    rm -rf "$XDG_CACHE_HOME/Telvane/Thumbs"
  done
done
