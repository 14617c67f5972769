#!/usr/bin/env bash
# Choice to moving picture on Kodi for a movie that needs a re-encode, 20 and 120 minutes long:
# streamed while it is being encoded (start, and a far seek into what is not encoded yet) beside
# the whole-file path (its encode timed on one minute and scaled, then the prepared file's start).
# The streamed figures must not grow with the movie's length. Root only: Kodi runs in a private
# network namespace, as in the Kodi tests.
# Usage: bench/live.sh [build folder] [runs]   (default: build/test, 3 runs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/test}"
runs="${2:-3}"
program="$build/bench/live_kodi"
[[ -x "$program" ]] || { echo "no $program (cmake --build $build --target live_kodi)" >&2; exit 2; }
[[ "$(id -u)" == 0 ]] || { echo "needs root (a private network namespace for Kodi)" >&2; exit 2; }
command -v kodi >/dev/null || { echo "needs Kodi 20 (package kodi)" >&2; exit 2; }
# Kodi's own log goes to standard error; the figures are on standard output.
"$program" "$runs" 2>/dev/null
