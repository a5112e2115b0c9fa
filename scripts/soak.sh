#!/usr/bin/env bash
# Soak run, outside the default test run: the main window connected to a 32-channel simulator on
# 127.0.0.1:502 for 30 minutes with recording every 100 ms, under Xvfb, the simulator's link down
# for 15 s every 5 minutes. Prints the resident memory every 10 s and the figures at the end, and
# leaves the workbooks, the log and pictures of the connected window in out/soak-<time>/. Exit
# code 0 when every outage was reconnected, memory after minute 5 grows by no more than 5%, no
# message box but the "connection lost" ones came up and the workbooks hold one row per interval
# within 2% (timeout rows counted). Run it in a private network namespace when something else
# may be using port 502.
#
#   bash scripts/soak.sh [minutes] [extra halvoro_soak options, e.g. --flap 285,15 --ai 32]
set -euo pipefail
cd "$(dirname "$0")/.."

MINUTES="${1:-30}"
shift || true
EXTRA=("$@")
bash scripts/deps.sh

BUILD_DIR="${HALVORO_SOAK_BUILD_DIR:-build-soak}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DHALVORO_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" -j "${HALVORO_JOBS:-4}" --target halvoro_soak damsim

OUT="out/soak-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
export HALVORO_DAMSIM="$PWD/$BUILD_DIR/tools/damsim/damsim"

# Inside the virtual display: the soak program, and halfway through a picture of the whole
# screen as the X server shows it (when ImageMagick's import is there).
cat >"$OUT/inside-xvfb.sh" <<INNER
#!/usr/bin/env bash
"$PWD/$BUILD_DIR/tools/soak/halvoro_soak" --minutes "$MINUTES" --out "$OUT" ${EXTRA[*]} &
pid=\$!
if command -v import >/dev/null 2>&1; then
  sleep "\$(( ${MINUTES%.*} * 30 + 20 ))"
  kill -0 \$pid 2>/dev/null && import -window root "$OUT/screen.png" || true
fi
wait \$pid
INNER

set +e
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$OUT/inside-xvfb.sh" 2>"$OUT/stderr.log" | tee "$OUT/soak.log"
rc=${PIPESTATUS[0]}
set -e
rm -f "$OUT/inside-xvfb.sh"
echo "soak output: $OUT"
exit "$rc"
