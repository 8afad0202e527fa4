#!/usr/bin/env bash
# Installs the Debian packages the suite needs (skipped when all are present).
set -euo pipefail
PKGS=(cmake ninja-build g++ pkg-config
      qt6-base-dev qt6-serialbus-dev qt6-serialport-dev libqt6serialbus6 libqt6serialport6
      libxerces-c-dev libgtest-dev googletest libgmock-dev libgl-dev locales
      srecord qt6-qpa-plugins xvfb openbox x11-utils x11-xkb-utils xkb-data
      libx11-dev libxcb1-dev libxtst6)  # the desktop tests: screen reads, window-manager requests, mouse clicks
missing=()
for p in "${PKGS[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
# The number-format tests run under a German locale where one exists: generate it once (quietly; the tests
# skip those cases when it cannot be made).
german_locale() {
  locale -a 2>/dev/null | grep -ix 'de_DE.utf8' >/dev/null && return 0
  command -v localedef >/dev/null 2>&1 || return 0
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 || true
}
if [ ${#missing[@]} -eq 0 ]; then
  german_locale
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
german_locale
