#!/usr/bin/env bash
# Installs the Debian packages that Korvelin needs, in layers, skipping those already present.
# Safe to run again; it changes nothing when all is installed.
#
#   scripts/setup.sh run       build and run the programs (what `make run` needs)
#   scripts/setup.sh package   + what `make deb` needs to build the Debian package
#   scripts/setup.sh test      + the test, sanitizer, fuzz and benchmark tools (`make test`)
#
# Each layer includes the ones above it; without an argument the test layer is installed.
set -euo pipefail

layer="${1:-test}"

run_packages=(
  cmake ninja-build g++ pkg-config
  # Links korvelin-trace without the libraries it does not use (cli/CMakeLists.txt).
  lld
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libqt6svg6 qt6-wayland
  fonts-noto-core fonts-noto-cjk fonts-dejavu-core
  shared-mime-info hicolor-icon-theme adwaita-icon-theme
  # Country, city and AS data from a local .mmdb file.
  libmaxminddb-dev
)
package_packages=(
  dpkg-dev fakeroot file librsvg2-bin
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  iproute2 nftables procps libcap2-bin
  xvfb xauth xdotool x11-apps imagemagick
  desktop-file-utils appstream groff-base
  # The Debian package's checker (the install test's deb check).
  lintian
  locales
  # The exporter's tests: a real Prometheus server and promtool.
  prometheus
  # The comparison program of bench/console_trace_bench.
  traceroute
  # The comparison program of bench/monitor_bench, and the delayed link of its chain.
  mtr-tiny
  vde-switch vde-wirefilter
  # Renders the saved HTML report with its charts (app/html_chromium_test).
  chromium
  # The name server of the AS look-up tests, and the .mmdb files they write.
  dnsmasq-base libmaxmind-db-writer-perl
)

case "$layer" in
  run) packages=("${run_packages[@]}") ;;
  package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [run|package|test]" >&2
    exit 2
    ;;
esac

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# Locales the time-stamp and language tests use; generated only when missing.
if [ "$layer" = test ]; then
  for loc in de_DE en_US en_GB fr_FR; do
    if ! locale -a 2>/dev/null | grep -qx "$loc.utf8"; then
      echo "setup: generating locale $loc.UTF-8"
      $sudo localedef -i "$loc" -f UTF-8 "$loc.UTF-8" || echo "setup: could not generate $loc.UTF-8"
    fi
  done
fi
