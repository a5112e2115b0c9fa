#!/usr/bin/env bash
# Checks what an operator installs: the generated systemd unit (systemd-analyze verify, and a
# `systemd-analyze security` exposure of 3.0 or lower) and the Debian package from `cpack -G DEB`
# (its file list, its control fields, lintian without errors). Run by scripts/test.sh.
#
# Works without a running systemd (a container, CI): verify runs with --man=no against a unit whose
# ExecStart points at a real file, security with --offline=true.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${HALVORO_PACKAGE_BUILD_DIR:-build-package}"
JOBS="${HALVORO_JOBS:-$(nproc)}"
fail() { echo "check-packaging: $*" >&2; exit 1; }

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DHALVORO_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DHALVORO_WERROR=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" >/dev/null

# --- the unit -------------------------------------------------------------------------------
# The same template generated for a prefix where the program really is, so that verify can check
# ExecStart too.
STAGE="$(mktemp -d)"
trap 'rm -rf "$STAGE"' EXIT
cmake -S . -B "$STAGE/build" -DHALVORO_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$STAGE/usr" >/dev/null
UNIT="$STAGE/build/packaging/halvoro-record.service"
mkdir -p "$STAGE/usr/bin"
cp "$BUILD_DIR/halvoro-record" "$STAGE/usr/bin/"
grep -qx "ExecStart=$STAGE/usr/bin/halvoro-record .*" "$UNIT" \
  || fail "ExecStart does not follow the install prefix"
grep -qx "ExecStart=/usr/bin/halvoro-record .*" "$BUILD_DIR/packaging/halvoro-record.service" \
  || fail "the packaged unit's ExecStart is not /usr/bin/halvoro-record"
systemd-analyze verify --man=no "$UNIT" || fail "systemd-analyze verify failed"
# The threshold is the exposure level times ten: 30 is 3.0, "OK".
systemd-analyze security --offline=true --threshold=30 "$UNIT" | tail -1 \
  || fail "systemd-analyze security rates the unit above 3.0"

# --- the package ----------------------------------------------------------------------------
(cd "$BUILD_DIR" && rm -f halvoro_*.deb && cpack -G DEB >/dev/null)
VERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")"
DEB="$BUILD_DIR/halvoro_${VERSION}_$(dpkg --print-architecture).deb"
[ -f "$DEB" ] || fail "no $DEB"

CONTENTS="$(dpkg-deb -c "$DEB" | awk '{print $6}')"
for f in ./usr/bin/halvoro ./usr/bin/halvoro-record \
         ./usr/share/applications/halvoro.desktop \
         ./usr/share/icons/hicolor/scalable/apps/halvoro.svg \
         ./usr/share/halvoro/translations/Halvoro_en.qm \
         ./usr/share/halvoro/translations/Halvoro_zh_CN.qm \
         ./lib/systemd/system/halvoro-record.service \
         ./usr/share/doc/halvoro/copyright; do
  grep -qx -- "$f" <<<"$CONTENTS" || fail "$f is not in the package"
done

INFO="$(dpkg-deb -I "$DEB")"
grep -q "^ Package: halvoro$" <<<"$INFO" || fail "package name"
grep -q "^ Version: ${VERSION}$" <<<"$INFO" || fail "package version"
DEPENDS="$(sed -n 's/^ Depends: //p' <<<"$INFO")"
for lib in libqt5core5a libqt5widgets5 libqt5charts5 libqt5serialbus5 libxlsxwriter libsystemd0; do
  grep -q "$lib" <<<"$DEPENDS" || fail "Depends lacks $lib: $DEPENDS"
done

lintian --fail-on error "$DEB" || fail "lintian reports errors"
echo "check-packaging: $DEB passes"
