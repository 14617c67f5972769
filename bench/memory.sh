#!/usr/bin/env bash
# Memory of the desktop application beside its yardsticks, all in one private X server (Xvfb):
#  - an empty window beside the smallest Qt Quick window, one that only clears and one that draws
#    a rectangle (with the software renderer the first shader compiled costs some 20 MB, which
#    any window that shows anything pays);
#  - a window with a loaded, paused movie beside mpv's own window on the same file;
#  - a second such window;
#  - `telvane play` while the movie plays on the receiver double (bench_play), children apart.
# Resident (RSS) and proportional (PSS) megabytes from /proc/PID/smaps_rollup, median of `runs`.
# Usage: bench/memory.sh [build folder] [runs]   (default: build/test, 3 runs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/test}"
runs="${2:-3}"
telvane="$build/src/telvane"
minimal="$build/bench/minimal_window"
for program in "$telvane" "$minimal"; do
  [[ -x "$program" ]] || { echo "no $program (build first)" >&2; exit 2; }
done
command -v mpv >/dev/null || { echo "no mpv to compare with (apt install mpv)" >&2; exit 2; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
DISPLAY=":$(head -1 "$work/display")"
export DISPLAY
dbus-daemon --session --nofork --print-address=4 4> "$work/bus" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/bus" ]] && break; sleep 0.05; done
DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/bus")"
export DBUS_SESSION_BUS_ADDRESS

# A minute of 1080p H.264 with B-frames and AAC in MP4, played as it is; a second copy for the
# second window.
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=24 -f lavfi -i sine -t 60 -c:v libx264 \
  -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 -movflags +faststart "$work/Film.mp4"
cp "$work/Film.mp4" "$work/Second Film.mp4"

# "RSS PSS" in MB of `pid`.
measure() {
  awk '/^Rss:/ {r = $2} /^Pss:/ {p = $2} END {printf "%.1f %.1f\n", r / 1024, p / 1024}' "/proc/$1/smaps_rollup"
}
# Fresh settings, log and Telvane's caches for each run: no last movie, no remembered position,
# no poster made before. The shader caches of Mesa and Qt stay, as on any start but the first.
export HOME="$work/home" XDG_STATE_HOME="$work/home/state" XDG_CACHE_HOME="$work/home/cache" \
  XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" XDG_RUNTIME_DIR="$work/home/runtime"
fresh() {
  rm -rf "$XDG_STATE_HOME" "$XDG_CACHE_HOME/Telvane" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
}
# Waits until telvane's log has `count` movies loaded into a player, then for the first frames
# and the poster work to settle.
loaded() {
  local log="$XDG_STATE_HOME/Telvane/telvane.log"
  for _ in $(seq 300); do
    [[ -f "$log" ]] && (($(grep -c "item status 1" "$log" || true) >= $1)) && break
    sleep 0.1
  done
  sleep 4
}
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Runs one case `runs` times after a run that warms the caches; each run prints "RSS PSS".
# Prints the medians.
median_of() {
  local rss=() pss=() line
  fresh
  "$@" >/dev/null
  for ((i = 0; i < runs; i++)); do
    fresh
    line="$("$@")"
    rss+=("${line% *}")
    pss+=("${line#* }")
  done
  local middle=$(((runs + 1) / 2))
  printf '%s %s\n' "$(printf '%s\n' "${rss[@]}" | sort -n | sed -n "${middle}p")" \
    "$(printf '%s\n' "${pss[@]}" | sort -n | sed -n "${middle}p")"
}

case_minimal() {
  "$minimal" --stay "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep 4
  measure "$pid"
  stop "$pid"
}
case_minimal_drawing() { case_minimal --draw; }
case_empty() {
  "$telvane" >/dev/null 2>&1 &
  local pid=$!
  sleep 5
  measure "$pid"
  stop "$pid"
}
case_mpv() {
  mpv --no-config --pause --keep-open=yes --ao=null --vo=gpu --gpu-sw=yes --geometry=1280x720 "$work/Film.mp4" \
    >/dev/null 2>&1 &
  local pid=$!
  sleep 5
  measure "$pid"
  stop "$pid"
}
case_movie() {
  "$telvane" "$work/Film.mp4" >/dev/null 2>&1 &
  local pid=$!
  loaded 1
  measure "$pid"
  stop "$pid"
}
case_two() {
  "$telvane" "$work/Film.mp4" >/dev/null 2>&1 &
  local pid=$!
  loaded 1
  "$telvane" "$work/Second Film.mp4" >/dev/null 2>&1  # hands the movie to the first: a second window
  loaded 2
  measure "$pid"
  stop "$pid"
}

read -r minimal_rss minimal_pss <<< "$(median_of case_minimal)"
read -r drawing_rss drawing_pss <<< "$(median_of case_minimal_drawing)"
read -r empty_rss empty_pss <<< "$(median_of case_empty)"
read -r mpv_rss mpv_pss <<< "$(median_of case_mpv)"
read -r movie_rss movie_pss <<< "$(median_of case_movie)"
read -r two_rss two_pss <<< "$(median_of case_two)"

echo "memory, MB (median of $runs; RSS / PSS), side by side:"
row() { printf '  %-40s %8s %8s   %s\n' "$@"; }
row "" "RSS" "PSS" ""
row "minimal Qt Quick window, clears only" "$minimal_rss" "$minimal_pss" ""
row "minimal Qt Quick window, one rectangle" "$drawing_rss" "$drawing_pss" ""
row "telvane, one empty window" "$empty_rss" "$empty_pss" \
  "goal: at most $(echo "$drawing_rss + 40" | bc) (drawing minimal + 40); clearing minimal + $(echo "$empty_rss - $minimal_rss" | bc)"
row "mpv's own window, Film.mp4 paused" "$mpv_rss" "$mpv_pss" ""
row "telvane, Film.mp4 loaded and paused" "$movie_rss" "$movie_pss" \
  "goal: at most $(echo "$mpv_rss + 60" | bc) (mpv + 60)"
row "telvane, two windows with movies" "$two_rss" "$two_pss" \
  "the second adds $(echo "$two_rss - $movie_rss" | bc); goal: at most its player, $(echo "$movie_rss - $empty_rss" | bc)"
if [[ -x "$build/bench/bench_play" ]]; then
  "$build/bench/bench_play" --benchmark_filter=Memory 2>/dev/null |
    sed -n 's/.*pss_MB=\([0-9.]*\) rss_MB=\([0-9.]*\) threads=\([0-9.]*\).*/\2 \1 \3/p' |
    while read -r rss pss threads; do
      row "telvane play, movie on the TV" "$rss" "$pss" "$threads threads; goal: at most 50 RSS"
    done
fi
