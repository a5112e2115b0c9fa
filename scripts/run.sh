#!/usr/bin/env bash
# Builds Halvoro and halvoro-record (both in build-run/) and starts Halvoro with the module
# simulator as its peer on 127.0.0.1:502 (8 moving analog inputs, 4 digital inputs). The simulator
# stops when Halvoro closes.
# Installs missing Debian packages first.
#
#   bash scripts/run.sh            on a desktop session
#   bash scripts/run.sh --xvfb     on a machine without a display, inside a virtual X server
#   bash scripts/run.sh --lang en  with the English interface (Chinese otherwise, unless
#                                  LANGUAGE or LANG starts with "en")
set -euo pipefail
cd "$(dirname "$0")/.."

USE_XVFB=0
HALVORO_ARGS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --xvfb) USE_XVFB=1 ;;
    --lang) [ $# -ge 2 ] || { echo "run.sh: --lang needs a language" >&2; exit 2; }
            HALVORO_ARGS+=(--lang "$2"); shift ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option '$1' (try --help)" >&2; exit 2 ;;
  esac
  shift
done

if [ "$USE_XVFB" = 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
run.sh: no display ($DISPLAY and $WAYLAND_DISPLAY are empty).
Run Halvoro inside a virtual X server instead, either of:
    xvfb-run -a bash scripts/run.sh
    bash scripts/run.sh --xvfb
(the window is then drawn off screen; connect a VNC server such as x11vnc to that display to see it)
MSG
  exit 1
fi

bash scripts/deps.sh

BUILD_DIR=build-run
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DHALVORO_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" -j "${HALVORO_JOBS:-$(nproc)}" --target halvoro halvoro-record damsim

if [ "$USE_XVFB" = 1 ] && [ -z "${HALVORO_IN_XVFB:-}" ]; then
  export HALVORO_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "${HALVORO_ARGS[@]}"
fi

# Port 502 is privileged; without root (or a lowered unprivileged port start) the simulator
# needs sudo to listen there.
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  start_port="$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)"
  if [ "$start_port" -gt 502 ]; then
    SUDO=(sudo)
  fi
fi

SIM_LOG="$(mktemp -t damsim.XXXXXX.log)"
"${SUDO[@]}" "$BUILD_DIR/tools/damsim/damsim" --tcp 127.0.0.1:502 --ai 8 --di 4 >"$SIM_LOG" 2>&1 &
SIM_PID=$!
stop_sim() {
  if kill -0 "$SIM_PID" 2>/dev/null; then
    "${SUDO[@]}" kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  rm -f "$SIM_LOG"
}
trap stop_sim EXIT
trap 'exit 130' INT TERM

for _ in $(seq 1 100); do
  grep -q "damsim ready" "$SIM_LOG" && break
  if ! kill -0 "$SIM_PID" 2>/dev/null; then
    echo "run.sh: the simulator could not start on 127.0.0.1:502:" >&2
    cat "$SIM_LOG" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q "damsim ready" "$SIM_LOG" || { echo "run.sh: the simulator did not get ready" >&2; exit 1; }
echo "Simulator listening on 127.0.0.1:502. In Halvoro: 连接设备 → 使用以太网接口配置, IP地址 127.0.0.1 → 确定."

"$BUILD_DIR/halvoro" "${HALVORO_ARGS[@]}"
