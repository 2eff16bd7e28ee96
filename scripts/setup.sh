#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache g++ clang libclang-rt-14-dev git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcjson-dev zlib1g-dev libssl-dev libcli11-dev
  dosfstools exfatprogs mtools tar python3
  gkermit ckermit dfu-util
  xfonts-base pcf2bdf libpng-dev
  libcpp-httplib-dev chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
