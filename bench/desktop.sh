#!/usr/bin/env bash
# The desktop application under a private X server (Xvfb) and session bus:
#  - time from starting telvane to its first window drawn, beside the smallest Qt Quick window;
#  - idle CPU and resident memory of telvane with one empty window, then with two.
# Usage: bench/desktop.sh [build folder] [runs]   (default: build/test, 5 runs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/test}"
runs="${2:-5}"
telvane="$build/src/telvane"
minimal="$build/bench/minimal_window"
for program in "$telvane" "$minimal"; do
  [[ -x "$program" ]] || { echo "no $program (build first)" >&2; exit 2; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Our settings, caches and log go to the scratch folder, not the user's.
export HOME="$work/home" XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache" \
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# A free display and a bus of our own: other runs and tests may be going on at the same time.
exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")"
dbus-daemon --session --nofork --print-address=4 4> "$work/bus" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/bus" ]] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/bus")"

# Median of the "first frame after N ms" lines of `runs` starts.
first_frame() {
  local times=()
  for ((i = 0; i < runs; i++)); do
    times+=("$(TELVANE_BENCH_FIRST_FRAME=1 "$@" 2>/dev/null | sed -n 's/^first frame after \([0-9.]*\) ms$/\1/p')")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

echo "start-up to the first frame drawn (median of $runs):"
printf '  %-28s %8s ms\n' "minimal Qt Quick window" "$(first_frame "$minimal")"
printf '  %-28s %8s ms\n' "telvane, one empty window" "$(first_frame "$telvane")"

# CPU seconds (user + system) that `pid` used so far.
cpu_seconds() {
  local ticks
  ticks="$(awk '{print $14 + $15}' "/proc/$1/stat")"
  echo "$ticks / $(getconf CLK_TCK)" | bc -l
}
# Idle CPU (% of one core over 10 s) and resident memory (MB) of `pid`.
idle() {
  sleep 3  # start-up and the screens' animations are over
  local before after
  before="$(cpu_seconds "$1")"
  sleep 10
  after="$(cpu_seconds "$1")"
  printf '%6.2f %% CPU %8.1f MB resident' "$(echo "($after - $before) * 10" | bc -l)" \
    "$(awk '/^VmRSS/ {print $2 / 1024}' "/proc/$1/status")"
}

echo "idle:"
"$minimal" --stay >/dev/null 2>&1 &
yardstick=$!
pids+=("$yardstick")
printf '  %-28s %s\n' "minimal Qt Quick window" "$(idle "$yardstick")"
kill "$yardstick"
"$telvane" >/dev/null 2>&1 &
app=$!
pids+=("$app")
printf '  %-28s %s\n' "one empty window" "$(idle "$app")"
"$telvane" >/dev/null 2>&1  # a second telvane hands over to the first: a second window
printf '  %-28s %s\n' "two empty windows" "$(idle "$app")"
