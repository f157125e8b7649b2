#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Korvelin need, skipping those
# already present. Safe to run again; it changes nothing when all is installed.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libqt6svg6
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  iproute2 nftables procps libcap2-bin
  xvfb xauth xdotool x11-apps imagemagick
  fonts-noto-core fonts-noto-cjk fonts-dejavu-core
  shared-mime-info hicolor-icon-theme adwaita-icon-theme
  locales
  # The comparison program of bench/console_trace_bench.
  traceroute
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# Locales the time-stamp and language tests use; generated only when missing.
for loc in de_DE en_US en_GB fr_FR; do
  if ! locale -a 2>/dev/null | grep -qx "$loc.utf8"; then
    echo "setup: generating locale $loc.UTF-8"
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo localedef -i "$loc" -f UTF-8 "$loc.UTF-8" || echo "setup: could not generate $loc.UTF-8"
  fi
done
