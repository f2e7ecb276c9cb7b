#!/usr/bin/env bash
# Builds everything, generates the test media and runs the whole test suite.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILEX_BUILD_DIR:-$top/build}
# Warnings stay errors whatever else QUILEX_CMAKE_ARGS asks for (a later -D wins).
QUILEX_CMAKE_ARGS="-DQUILEX_WERROR=ON ${QUILEX_CMAKE_ARGS:-}" "$top/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j "${QUILEX_JOBS:-$(nproc)}" "$@"
