#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from the project's .clang-format.
# With --fix, rewrites the files in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run --Werror)
if [ "${1:-}" = "--fix" ]; then
  mode=(-i)
fi
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format "${mode[@]}"
