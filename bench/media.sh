# Long 1080p test movies for the benchmarks, made once and kept in ${TMPDIR:-/tmp}/telvane-bench.
# Sourced by the bench scripts: `bench_movie 60 mkv` prints the path of a 60-minute Matroska file.
#
# A five-minute clip (testsrc2 in H.264 with a key frame every 2 s, AC-3 sound, about 33 MB a
# minute) is encoded once; longer movies are that clip joined end to end without re-encoding,
# so even the hour-long one takes a few seconds to make.

bench_media="${TMPDIR:-/tmp}/telvane-bench"

bench_clip() {
  local clip="$bench_media/clip-1080p-300s.mkv"
  mkdir -p "$bench_media"
  if [[ ! -s "$clip" ]]; then
    echo "making $clip (once, about a minute)..." >&2
    ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=24:duration=300" \
      -f lavfi -i "sine=frequency=440:duration=300" -c:v libx264 -preset ultrafast -crf 38 -g 48 \
      -pix_fmt yuv420p -c:a ac3 -b:a 192k "$clip.part.mkv" >&2
    mv "$clip.part.mkv" "$clip"
  fi
  printf '%s\n' "$clip"
}

# bench_movie MINUTES EXTENSION: the clip repeated to MINUTES (a multiple of 5) in mp4 or mkv.
bench_movie() {
  local minutes="$1" extension="$2"
  local movie="$bench_media/1080p-${minutes}min.$extension"
  if [[ ! -s "$movie" ]]; then
    local clip list
    clip="$(bench_clip)"
    list="$bench_media/concat-$minutes.txt"
    : >"$list"
    for ((i = 0; i < minutes / 5; i++)); do printf "file '%s'\n" "$clip" >>"$list"; done
    echo "making $movie (once)..." >&2
    ffmpeg -v error -nostdin -y -f concat -safe 0 -i "$list" -map 0 -c copy "$movie.part.$extension" >&2
    mv "$movie.part.$extension" "$movie"
    rm -f "$list"
  fi
  printf '%s\n' "$movie"
}
