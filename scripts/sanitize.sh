#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
HALVORO_TEST_BUILD_DIR="${HALVORO_TEST_BUILD_DIR:-build-asan}" \
  HALVORO_CMAKE_ARGS="-DHALVORO_SANITIZE=ON ${HALVORO_CMAKE_ARGS:-}" \
  exec bash scripts/test.sh
