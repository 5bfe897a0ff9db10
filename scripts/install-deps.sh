#!/bin/bash
# Installs, from Debian's packages only, everything the build, the tests and the run need.
# Does nothing when all of it is already there.
set -eu
packages=(
    cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-tools
    wine wine64 fonts-wine fontconfig fonts-liberation fonts-dejavu-core
    mesa-vulkan-drivers libvulkan1 xvfb xauth x11-utils
    nlohmann-json3-dev googletest
    tor tor-geoipdb obfs4proxy curl openssl osslsigncode python3 iproute2 procps psmisc util-linux
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
