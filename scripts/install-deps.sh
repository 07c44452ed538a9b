#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the developer tools need.
# Does nothing when every package is already present.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git clang-16 libclang-rt-16-dev
  # libraries
  libwxgtk3.2-dev libcairo2-dev libepoxy-dev libimgui-dev libfreetype-dev libsdl2-dev libasio-dev
  libcurl4-openssl-dev libssl-dev ca-certificates nlohmann-json3-dev libcli11-dev libspdlog-dev libfmt-dev
  libzstd-dev libzip-dev zipcmp zipmerge ziptool zlib1g-dev libpng-dev libboost-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # test tools
  binutils-z80 openssl zmakebas opense-basic mtools dosfstools fdisk b3sum apngdis sox
  xvfb xauth libgl1-mesa-dri imagemagick
  # the desktop's GUI tests: X tools, a window manager for full screen and geometry, fonts
  xdotool openbox python3-xlib x11-utils fonts-hack fonts-dejavu-core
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
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
