#!/usr/bin/env bash
# Pictures of the window connected to the simulator on a free port of 127.0.0.1, under Xvfb
# (1920 x 1080), in Chinese and English, into out/screenshots/: connected at the initial size
# (-initial), the module silent for a few seconds (-outage-silent), declared lost with the
# "连接丢失" box (-outage-lost), back after the outage (-after-outage) and maximised (-maximised).
# The simulator goes down for 14 s right after the first picture. Then, still maximised, a rig:
# two more simulators on free ports ("HV-DAM8-B" with moving curves, "HV-DAM8-C" with flat ones)
# added with "添加设备", all three modules connected (-rig), and the first simulator stopped until
# it is declared lost, its box closed (-rig-one-lost).
#
#   bash scripts/screenshots.sh [seconds of curves before the first picture, default 20]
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
for lang in zh_CN en; do
  xvfb-run -a -s "-screen 0 1920x1080x24" \
    "$BUILD_DIR/tools/screenshots/halvoro_screenshots" --lang "$lang" --out "$OUT" --run "$RUN_S"
done
echo "pictures in $OUT"
