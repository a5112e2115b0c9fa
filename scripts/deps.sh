#!/usr/bin/env bash
# Installs the Debian 12 packages Halvoro needs to build, test and run, when any is missing.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  qtbase5-dev libqt5charts5-dev libqt5serialbus5-dev libqt5serialport5-dev
  qttools5-dev qttools5-dev-tools
  libxlsxwriter-dev libmodbus-dev zlib1g-dev libsystemd-dev
  python3 python3-openpyxl
  xvfb xauth socat fonts-wqy-microhei
  qttranslations5-l10n clang-format
  libminizip-dev
  systemd dpkg-dev lintian
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
# Another install (unattended upgrades on a fresh machine, a second shell) may hold the package
# manager's locks: wait for it instead of failing.
for attempt in $(seq 1 60); do
  if $SUDO apt-get -o DPkg::Lock::Timeout=600 update; then
    break
  fi
  [ "$attempt" -lt 60 ] || exit 1
  echo "apt-get update failed (lock held?); retrying in 10 s"
  sleep 10
done
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y \
  --no-install-recommends "${missing[@]}"
