#!/usr/bin/env bash
# Installs the Debian packages this project builds, tests and generates media with, on
# Debian 12 (bookworm), Debian 13 (trixie) or Debian testing: the package names are the
# same on all three but for the fuzz compiler. Run as root (or through sudo); does nothing
# when every package is already present.
#
#   scripts/install-deps.sh [--fuzz] [--bench]
#
# --bench adds what scripts/bench.sh needs beyond the plain build: hyperfine, for the
# whole-process figures, and ffmpegthumbnailer, which the thumbnail figures compare with.
# --fuzz (or QUILEX_FUZZ_DEPS=1) adds what the fuzz targets need beyond the plain build:
# clang with its libFuzzer and sanitizer runtimes (16 on Debian 12, the release's newest
# elsewhere; see fuzz/README.md). CI sets it.
set -euo pipefail
with_fuzz=${QUILEX_FUZZ_DEPS:-0}
with_bench=0
for arg in "$@"; do
  case $arg in
    --fuzz) with_fuzz=1 ;;
    --bench) with_bench=1 ;;
    *) echo "usage: $0 [--fuzz] [--bench]" >&2; exit 2 ;;
  esac
done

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
  pybind11-dev python3-pybind11 python3-dev
  python3-numpy python3-pytest python3-dask python3-distributed python3-pandas
  dpkg-dev file
  iso-codes
  clang-format
)
if [ "$with_fuzz" = 1 ]; then
  # clang 14 cannot compile the library's std::source_location; llvm brings the
  # symbolizer that turns sanitizer reports into file and line.
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  case $codename in
    bookworm) clang=16 ;;
    trixie) clang=19 ;;
    *) clang=$(apt-cache search --names-only '^clang-[0-9]+$' | sed -n 's/^clang-\([0-9]*\) .*/\1/p' | sort -n | tail -n 1) ;;
  esac
  packages+=("clang-$clang" "libclang-rt-$clang-dev" "llvm-$clang")
fi
if [ "$with_bench" = 1 ]; then
  packages+=(hyperfine ffmpegthumbnailer)
fi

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
