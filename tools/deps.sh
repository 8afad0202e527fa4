#!/usr/bin/env bash
# Installs the Debian packages the suite needs (skipped when all are present).
set -euo pipefail
PKGS=(cmake ninja-build g++ pkg-config
      qt6-base-dev qt6-serialbus-dev qt6-serialport-dev libqt6serialbus6 libqt6serialport6
      libxerces-c-dev libgtest-dev googletest libgmock-dev libgl-dev locales
      srecord)
missing=()
for p in "${PKGS[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
