#!/usr/bin/env bash
# Installs dependencies, configures and builds into build/ (or $QUILEX_BUILD_DIR), with
# $QUILEX_JOBS jobs (default: every processor).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILEX_BUILD_DIR:-$top/build}
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${QUILEX_BUILD_TYPE:-RelWithDebInfo} ${QUILEX_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "${QUILEX_JOBS:-$(nproc)}"
