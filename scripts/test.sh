#!/usr/bin/env bash
# Builds Halvoro with its tests and runs every test. Installs missing packages first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/check-format.sh

BUILD_DIR="${HALVORO_TEST_BUILD_DIR:-build-test}"
JOBS="$(nproc)"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORO_BUILD_TESTS=ON -DHALVORO_WERROR=ON \
  ${HALVORO_CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j "$JOBS"
# Tests that share TCP port 502 hold a CTest resource lock, so parallel runs are safe.
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"

# Packaging: the generated systemd unit and the Debian package (a Release build of its own).
bash scripts/check-packaging.sh
