#!/usr/bin/env bash
# Builds everything and describes a generated sample with `quilex-probe info`.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILEX_BUILD_DIR:-$top/build}
# Build output goes to stderr: stdout carries only the JSON description.
"$top/scripts/build.sh" >&2
sample="$build/sample/sample.mp4"
if [ ! -s "$sample" ]; then
  mkdir -p "$(dirname "$sample")"
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i testsrc=size=320x240:rate=25:duration=3 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$sample.part.mp4"
  mv "$sample.part.mp4" "$sample"
fi
exec "$build/tools/quilex-probe" info "${1:-$sample}"
