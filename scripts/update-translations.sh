#!/usr/bin/env bash
# Collects every tr() text of the program into the English translation i18n/Halvoro_en.ts.
# New texts arrive unfinished: give each its English in the file (Qt Linguist, or by hand:
# write the text into <translation> and drop type="unfinished"), then rebuild.
# Texts no longer in the sources are dropped. Chinese is the source language, so
# i18n/Halvoro_zh_CN.ts stays empty.
#
#   bash scripts/update-translations.sh [TS_FILE]   (default i18n/Halvoro_en.ts)
set -euo pipefail
TS="$(realpath "${1:-$(dirname "$0")/../i18n/Halvoro_en.ts}")"
cd "$(dirname "$0")/.."

LUPDATE="${LUPDATE:-$(command -v lupdate || echo /usr/lib/qt5/bin/lupdate)}"
# Locations are left out so that two people adding texts do not collide on line numbers.
"$LUPDATE" -silent -I . -no-obsolete -locations none -extensions cpp,h,ui \
  -source-language zh_CN -target-language en \
  main.cpp communication dam recording review station ui cli \
  -ts "$TS"
if grep -q 'type="unfinished"' "$TS"; then
  echo "update-translations.sh: texts still waiting for their English:" >&2
  grep -B2 'type="unfinished"' "$TS" | grep '<source>' | sed 's/^ */  /' >&2
fi
