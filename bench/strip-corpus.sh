#!/usr/bin/env bash
# Which encodes may take the strip's fast key-frame reading (-discard nokey, packets left out in the
# demuxer) and still give the plain command's JPEGs (-skip_frame nokey alone) byte for byte: a small
# corpus of x264 and x265 settings (defaults, B-frames, B-pyramid, closed and open GOP), each with
# what ffprobe says of it (codec, has_b_frames, leading frames after a key frame), whether the key
# frames keep their times when the demuxer leaves the other packets out, and the verdict. Equal
# JPEGs with shifted times are luck: a key frame near an interval's edge would change the strip.
# Usage: bench/strip-corpus.sh [folder]   (default: a scratch folder, removed at the end)
set -euo pipefail
work="${1:-}"
if [[ -z "$work" ]]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

# name | container | encoder arguments
corpus=(
  "x264-nob|mp4|-c:v libx264 -preset ultrafast"
  "x264-default|mp4|-c:v libx264"
  "x264-bf3-nopyramid|mp4|-c:v libx264 -bf 3 -x264-params b-pyramid=none"
  "x264-bf3-strict|mp4|-c:v libx264 -bf 3 -x264-params b-pyramid=strict"
  "x264-bf8-slow|mp4|-c:v libx264 -preset slow -bf 8"
  "x264-opengop|mp4|-c:v libx264 -x264-params open-gop=1"
  "x264-opengop-nopyramid|mp4|-c:v libx264 -x264-params open-gop=1:b-pyramid=none"
  "x264-default-mov|mov|-c:v libx264"
  "x264-default-longgop|mp4|-c:v libx264 -g 250"
  "x265-default|mp4|-c:v libx265 -x265-params log-level=error"
  "x265-closedgop|mp4|-c:v libx265 -x265-params log-level=error:open-gop=0"
  "x265-nob|mp4|-c:v libx265 -x265-params log-level=error:bframes=0"
  "x265-nopyramid-closed|mp4|-c:v libx265 -x265-params log-level=error:b-pyramid=0:open-gop=0"
  "x265-opengop-nob|mp4|-c:v libx265 -x265-params log-level=error:bframes=0:open-gop=1"
)

# Key frames followed in decode order by a frame shown before them (open-GOP leading frames), in
# the first 600 packets: the count.
leading_frames() {
  ffprobe -v error -select_streams v:0 -read_intervals "%+#600" -show_entries packet=pts,flags -of csv=p=0 "$1" |
    awk -F, '$2 ~ /K/ { key = $1; next } key != "" && $1 < key { n++ } END { print n + 0 }'
}

# "kept" when the key frames' times are the same with the other packets left out, else the count
# of key frames (in the first 600 packets) that moved.
key_times() {
  local whole fast
  whole="$(ffprobe -v error -select_streams v:0 -read_intervals "%+#600" -show_entries packet=pts,flags -of csv=p=0 "$1" |
    awk -F, '$2 ~ /K/ { print $1 }')"
  fast="$(ffmpeg -v error -nostdin -discard nokey -i "$1" -map 0:v:0 -c copy -frames:v "$(wc -l <<<"$whole")" -f framecrc - |
    awk -F, '!/^#/ { gsub(/ /, "", $3); print $3 }')"
  local moved
  moved="$(diff <(echo "$whole") <(echo "$fast") | grep -c '^<' || true)"
  ((moved == 0)) && echo kept || echo "$moved"
}

strip() {
  local movie="$1" out="$2"
  shift 2
  rm -rf "$out" && mkdir -p "$out"
  ffmpeg -v fatal -nostdin "$@" -skip_frame nokey -i "$movie" -an -sn -vf "fps=1/12,scale=480:-2" -q:v 6 -y "$out/%04d.jpg"
}

printf '%-24s %-6s %-9s %-8s %-8s %-10s %-10s %s\n' "encode" "codec" "profile" "b_frames" "leading" "key times" "frames" \
  "fast = plain"
for entry in "${corpus[@]}"; do
  IFS='|' read -r name container encoder <<<"$entry"
  movie="$work/$name.$container"
  if [[ ! -s "$movie" ]]; then
    # shellcheck disable=SC2086
    ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=320x180:rate=24:duration=121" -g 48 -pix_fmt yuv420p \
      $encoder "$movie"
  fi
  IFS=, read -r codec profile bframes < <(ffprobe -v error -select_streams v:0 \
    -show_entries stream=codec_name,profile,has_b_frames -of csv=p=0 "$movie")
  leading="$(leading_frames "$movie")"
  strip "$movie" "$work/$name-plain"
  strip "$movie" "$work/$name-fast" -discard nokey
  verdict="same"
  diff -rq "$work/$name-plain" "$work/$name-fast" >/dev/null || verdict="DIFFERENT"
  count="$(find "$work/$name-plain" -name '*.jpg' | wc -l)/$(find "$work/$name-fast" -name '*.jpg' | wc -l)"
  printf '%-24s %-6s %-9s %-8s %-8s %-10s %-10s %s\n' "$name" "$codec" "${profile// /_}" "$bframes" "$leading" \
    "$(key_times "$movie")" "$count" "$verdict"
done
