#!/usr/bin/env bash
# Times `telvane prepare` on generated movies of 5, 20 and 60 minutes (the repack case, 0.17 to
# 2 GB) beside the bare ffprobe and ffmpeg commands it runs, and opening an Apple-native file
# beside the bare ffprobe call. The goal: at most 1.03 times ffprobe plus ffmpeg.
# The preparer alone (bench/prepare_only.cpp, built beside telvane) shows how much of the rest
# is the application's start-up: loading Qt, libmpv and the 250 libraries they bring.
# Usage: bench/prepare.sh [path/to/telvane] [runs]   (default: build/test/src/telvane, 3 runs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
telvane="${1:-$root/build/test/src/telvane}"
runs="${2:-3}"
[[ -x "$telvane" ]] || { echo "no telvane at $telvane (build first, or pass its path)" >&2; exit 2; }
prepare_only="$(dirname "$telvane")/../bench/prepare_only"
[[ -x "$prepare_only" ]] || prepare_only=""

source "$root/bench/media.sh"
media="$bench_media"
mkdir -p "$media"
native="$media/native.mp4"
if [[ ! -s "$native" ]]; then
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=1280x720:rate=24:duration=60" -f lavfi -i sine=duration=60 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -movflags +faststart "$native.part.mp4"
  mv "$native.part.mp4" "$native"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"
cp "$native" "$work/Native.mp4"
bare_output="$work/bare.mp4.part"

# Wall seconds of one run of a command, with no prepared or part file left from before.
seconds() {
  rm -f "$work/Film.mp4" "$work/.Film.mp4.telvane" "$bare_output"
  local start end
  start="$(date +%s.%N)"
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end="$(date +%s.%N)"
  echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

probe_then_ffmpeg() {
  ffprobe -v error -print_format json -show_streams -show_format "$work/Film.mkv" >/dev/null && ffmpeg "$@"
}
export -f probe_then_ffmpeg
export work

printf '%-52s %8s\n' "median of $runs runs" "seconds"
for minutes in 5 20 60; do
  # 1080p H.264 with AC-3 in Matroska, about 33 MB a minute: repacked, not re-encoded.
  mkv="$(bench_movie "$minutes" mkv)"
  ln -sfn "$mkv" "$work/Film.mkv"  # the prepared file is written beside the link

  # The exact argument list telvane would run, from its own plan.
  mapfile -t arguments < <("$telvane" plan "$work/Film.mkv" --json | python3 -c 'import json,sys; print("\n".join(json.load(sys.stdin)["arguments"]))')
  for i in "${!arguments[@]}"; do
    [[ "${arguments[$i]}" == *.part ]] && arguments[$i]="$bare_output"
  done

  size_mb="$(($(stat -L -c %s "$mkv") / 1000000))"
  # Taken in turns, so that the disk's write-back of one run burdens each command alike.
  ours=() bare=() both=() alone=()
  for ((run = 0; run < runs; run++)); do
    ours+=("$(seconds "$telvane" prepare "$work/Film.mkv")")
    [[ -n "$prepare_only" ]] && alone+=("$(seconds "$prepare_only" "$work/Film.mkv")")
    bare+=("$(seconds ffmpeg "${arguments[@]}")")
    both+=("$(seconds bash -c 'probe_then_ffmpeg "$@"' probe_then_ffmpeg "${arguments[@]}")")
  done
  ours="$(median "${ours[@]}")" bare="$(median "${bare[@]}")" both="$(median "${both[@]}")"

  label="repack $minutes min, ${size_mb} MB:"
  printf '%-52s %8.3f\n' "$label telvane prepare" "$ours"
  printf '%-52s %8.3f\n' "$label bare ffmpeg, same arguments" "$bare"
  printf '%-52s %8.3f\n' "$label bare ffprobe, then ffmpeg" "$both"
  printf '%-52s %7.3fx\n' "$label telvane / (ffprobe + ffmpeg)" "$(echo "$ours / $both" | bc -l)"
  # What telvane adds is about one ffprobe run before ffmpeg starts, whatever the movie's size.
  printf '%-52s %8.3f\n' "$label overhead (telvane - bare ffmpeg)" "$(echo "$ours - $bare" | bc -l)"
  if [[ -n "$prepare_only" ]]; then
    alone="$(median "${alone[@]}")"
    printf '%-52s %8.3f\n' "$label the preparer alone" "$alone"
    printf '%-52s %7.3fx\n' "$label preparer alone / (ffprobe + ffmpeg)" "$(echo "$alone / $both" | bc -l)"
  fi
done

# Preparing again over an earlier prepared file (its fingerprint gone stale), beside preparing
# with none there: replacing the earlier file must not wait for the disk either. The earlier file
# is written a moment before, so removing it waits for its own write-back; on a user's disk it
# was written long ago.
ln -sfn "$(bench_movie 20 mkv)" "$work/Film.mkv"
again=() fresh=()
for ((run = 0; run < runs; run++)); do
  "$telvane" prepare "$work/Film.mkv" >/dev/null 2>&1
  sync
  printf 'telvane-v2\nstale' >"$work/.Film.mp4.telvane"
  start="$(date +%s.%N)"
  "$telvane" prepare "$work/Film.mkv" >/dev/null 2>&1 || { echo "failed: prepare again" >&2; exit 1; }
  again+=("$(echo "$(date +%s.%N) - $start" | bc -l)")
  fresh+=("$(seconds "$telvane" prepare "$work/Film.mkv")")
done
printf '%-52s %8.3f\n' "repack 20 min over an earlier prepared file" "$(median "${again[@]}")"
printf '%-52s %8.3f\n' "repack 20 min with none there" "$(median "${fresh[@]}")"

native_ours=() native_bare=()
for ((run = 0; run < runs; run++)); do
  native_ours+=("$(seconds "$telvane" prepare "$work/Native.mp4")")
  native_bare+=("$(seconds ffprobe -v error -print_format json -show_streams -show_format "$work/Native.mp4")")
done
printf '%-52s %8.3f\n' "Apple-native file: telvane prepare" "$(median "${native_ours[@]}")"
printf '%-52s %8.3f\n' "Apple-native file: bare ffprobe" "$(median "${native_bare[@]}")"
