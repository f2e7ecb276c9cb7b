#!/usr/bin/env bash
# Installs the Debian 12 packages this project builds, tests and generates media with.
# Run as root (or through sudo); does nothing when every package is already present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libavfilter-dev
  ffmpeg
  libboost-dev libboost-locale-dev
  libgoogle-glog-dev
  libuchardet-dev
  libdvdnav-dev libdvdread-dev
  libgtest-dev libgmock-dev
  libbenchmark-dev
  nlohmann-json3-dev
  dvdauthor mkvtoolnix
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  lsdvd xorriso genisoimage
  python3 util-linux
  clang-format
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
