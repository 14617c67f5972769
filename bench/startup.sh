#!/usr/bin/env bash
# What the headless commands cost to start, beside ffprobe: the shared libraries each program
# maps, `telvane --version` against `ffprobe -version`, reusing a prepared movie against a bare
# ffprobe of it, and telvane's own peak memory while it prepares (its ffprobe and ffmpeg apart).
# Usage: bench/startup.sh [build folder] [runs]   (default: build/test, 15 runs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/test}"
runs="${2:-15}"
telvane="$build/src/telvane"
desktop="$(find "$build" -path '*/libexec/telvane/telvane-desktop' -type f -print -quit)"
[[ -x "$telvane" ]] || { echo "no telvane at $telvane (build first, or pass the build folder)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"

# Preloaded into the measured process alone (it leaves LD_PRELOAD out of what its children
# inherit), and not counted: at exit it appends the number of shared objects mapped and the process's own peak
# resident memory (VmHWM, which leaves children out) to $BENCH_REPORT.
cat > "$work/report.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
static char report[4096];
__attribute__((constructor)) static void start(void)
{
    const char* to = getenv("BENCH_REPORT");
    if (to)
        snprintf(report, sizeof report, "%s", to);
    unsetenv("LD_PRELOAD");
    unsetenv("BENCH_REPORT");
}
__attribute__((destructor)) static void finish(void)
{
    if (!report[0])
        return;
    char line[4096], seen[512][256];
    int objects = 0;
    long peak = -1;
    FILE* maps = fopen("/proc/self/maps", "r");
    while (maps && fgets(line, sizeof line, maps)) {
        char* path = strchr(line, '/');
        if (!path || !strstr(path, ".so") || strstr(path, "/telvane-bench-report.so"))
            continue;
        path[strcspn(path, "\n")] = 0;
        int known = 0;
        for (int i = 0; i < objects && !known; ++i)
            known = strncmp(seen[i], path, sizeof seen[i] - 1) == 0;
        if (!known && objects < 512)
            snprintf(seen[objects++], sizeof seen[0], "%s", path);
    }
    if (maps)
        fclose(maps);
    FILE* status = fopen("/proc/self/status", "r");
    while (status && fgets(line, sizeof line, status))
        if (strncmp(line, "VmHWM:", 6) == 0)
            peak = strtol(line + 6, NULL, 10);
    if (status)
        fclose(status);
    FILE* out = fopen(report, "a");
    if (out) {
        fprintf(out, "%d %ld\n", objects, peak);
        fclose(out);
    }
}
EOF
cc -shared -fPIC -O2 -o "$work/telvane-bench-report.so" "$work/report.c"
# "OBJECTS PEAK_KB" of one run of a command, its output thrown away.
measure() {
  rm -f "$work/report"
  LD_PRELOAD="$work/telvane-bench-report.so" BENCH_REPORT="$work/report" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  tail -1 "$work/report"
}

# MPEG-2 is never copied: this movie is re-encoded the first time and reused after.
ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=1280x720:rate=24:duration=10" -f lavfi -i sine=duration=10 \
  -c:v mpeg2video -b:v 4M -c:a mp2 "$work/Film.mkv"
# H.264 with AC-3: repacked (the video copied, the sound converted).
ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=1280x720:rate=24:duration=60" -f lavfi -i sine=duration=60 \
  -c:v libx264 -preset ultrafast -c:a ac3 "$work/Repack.mkv"

printf '%-58s %8s %8s\n' "shared objects" "linked" "mapped"
row() { printf '%-58s %8s %8s\n' "$1" "$2" "$3"; }
linked() { ldd "$1" | grep -c '=>\|ld-linux' || true; }
row "telvane --version" "$(linked "$telvane")" "$(measure "$telvane" --version | cut -d' ' -f1)"
row "telvane title (LD_DEBUG=libs: loaded at run time)" "" \
  "$(LD_DEBUG=libs "$telvane" title "$work/Film.mkv" 2>&1 >/dev/null | grep -c 'calling init:' || true)"
[[ -n "$desktop" ]] && row "telvane-desktop (windows, play, devices, pair)" "$(linked "$desktop")" ""
row "ffprobe -version" "$(linked "$(command -v ffprobe)")" "$(measure ffprobe -version | cut -d' ' -f1)"

encode="$(measure "$telvane" prepare "$work/Film.mkv")"
repack=()
for ((i = 0; i < 3; i++)); do
  rm -f "$work/Repack.mp4" "$work/.Repack.mp4.telvane"
  repack+=("$(measure "$telvane" prepare "$work/Repack.mkv" | cut -d' ' -f2)")
done
reuse_peak="$(measure "$telvane" prepare "$work/Film.mkv" | cut -d' ' -f2)"
said="$("$telvane" prepare "$work/Film.mkv" 2>&1)"
[[ "$said" == *"Prepared earlier, reusing"* ]] || { echo "the prepared file was not reused" >&2; exit 1; }

# Wall seconds of a command, then the median of a list and of the pairwise ratios of two.
seconds() {
  local start="$EPOCHREALTIME"
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  echo "$EPOCHREALTIME - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
# Runs A and B in turn, so a drift of the machine's speed burdens both; prints "A B A/B" medians.
side_by_side() {
  local -a a=() b=() ratio=()
  local split="$1" x y
  shift
  "${@:1:split}" >/dev/null 2>&1; "${@:split+1}" >/dev/null 2>&1   # warm the page cache
  for ((i = 0; i < runs; i++)); do
    x="$(seconds "${@:1:split}")" y="$(seconds "${@:split+1}")"
    a+=("$x") b+=("$y") ratio+=("$(echo "$x / $y" | bc -l)")
  done
  echo "$(median "${a[@]}") $(median "${b[@]}") $(median "${ratio[@]}")"
}
probe=(ffprobe -v error -print_format json -show_streams -show_format "$work/Film.mkv")
read -r version_a version_b version_r < <(side_by_side 2 "$telvane" --version ffprobe -version)
read -r reuse_a reuse_b reuse_r < <(side_by_side 3 "$telvane" prepare "$work/Film.mkv" "${probe[@]}")

echo
printf '%-58s %8s\n' "median of $runs runs, taken in turns" "seconds"
printf '%-58s %8.4f\n' "telvane --version" "$version_a" "ffprobe -version" "$version_b"
printf '%-58s %7.3fx   (goal: at most 1.5x)\n' "ratio (telvane --version / ffprobe -version)" "$version_r"
printf '%-58s %8.4f\n' "telvane prepare, reusing the prepared movie" "$reuse_a" "bare ffprobe of the movie" "$reuse_b"
printf '%-58s %7.3fx   (goal: at most 1.2x)\n' "ratio (reuse / ffprobe)" "$reuse_r"
echo
printf '%-58s %8s\n' "telvane's own peak memory (VmHWM, children apart)" "MB"
echo "(goal: at most 16 MB while preparing)"
mb() { echo "$1 / 1024" | bc -l; }
printf '%-58s %8.1f\n' "telvane --version" "$(mb "$(measure "$telvane" --version | cut -d' ' -f2)")"
printf '%-58s %8.1f\n' "telvane prepare, re-encoding (first time)" "$(mb "$(cut -d' ' -f2 <<<"$encode")")"
printf '%-58s %8.1f\n' "telvane prepare, repacking a minute (median of 3)" "$(mb "$(median "${repack[@]}")")"
printf '%-58s %8.1f\n' "telvane prepare, reusing" "$(mb "$reuse_peak")"
printf '%-58s %8.1f\n' "ffprobe -version" "$(mb "$(measure ffprobe -version | cut -d' ' -f2)")"
