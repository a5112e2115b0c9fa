#!/usr/bin/env bash
# The whole program's CPU (% of one core) and wake-ups per second while it sits connected to the
# module simulator with 8 and with 100 analog inputs, SECONDS each (default 60).
# It runs in a private network namespace of its own, so port 502 is never shared with anyone.
#
#   bash scripts/measure-idle.sh [BUILD_DIR] [SECONDS]   (default build, 60)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(realpath "${1:-$ROOT/build}")"
SECONDS_EACH="${2:-60}"

if [ -z "${HALVORO_IDLE_NETNS:-}" ]; then
  exec env HALVORO_IDLE_NETNS=1 unshare --net --map-root-user bash "$0" "$BUILD" "$SECONDS_EACH"
fi
ip link set lo up 2>/dev/null || true

cmake -S "$ROOT" -B "$BUILD" -DHALVORO_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j4 --target bench_idle damsim >/dev/null
DAMSIM="$BUILD/tools/damsim/damsim"
BENCH="$BUILD/bench/idle/bench_idle"

for ai in 8 100; do
  "$DAMSIM" --tcp 127.0.0.1:502 --ai "$ai" >/dev/null &
  sim=$!
  sleep 0.5
  printf '%3d AI, ' "$ai"
  QT_QPA_PLATFORM=offscreen "$BENCH" "$SECONDS_EACH" 2>/dev/null || echo "failed"
  kill "$sim"
  wait "$sim" 2>/dev/null || true
done
