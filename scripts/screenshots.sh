#!/usr/bin/env bash
# Pictures of the window connected to the simulator on 127.0.0.1:502, under Xvfb (1920 x 1080):
# Chinese and English, at the initial size and maximised, into out/screenshots/.
#
#   bash scripts/screenshots.sh [seconds of curves before the pictures, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."

RUN_S="${1:-20}"
bash scripts/deps.sh

BUILD_DIR="${HALVORO_SCREENSHOTS_BUILD_DIR:-build-shots}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DHALVORO_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" -j "${HALVORO_JOBS:-4}" --target halvoro_screenshots damsim

OUT="out/screenshots"
mkdir -p "$OUT"
export HALVORO_DAMSIM="$PWD/$BUILD_DIR/tools/damsim/damsim"
# The polling's diagnostic lines would bury the list of pictures.
export QT_LOGGING_RULES="${QT_LOGGING_RULES:-log.info=false}"
# The window connects to port 502 only; that needs root or a lowered unprivileged port start.
for lang in zh_CN en; do
  xvfb-run -a -s "-screen 0 1920x1080x24" \
    "$BUILD_DIR/tools/screenshots/halvoro_screenshots" --lang "$lang" --out "$OUT" --run "$RUN_S"
done
echo "pictures in $OUT"
