#!/usr/bin/env bash
# Builds TRILVOX.COM (and TRILSTK.COM, the same program reporting its stack
# use) into build-dos/ or the directory given.
#   dos/build.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-dos}
cmake -S dos -B "$build_dir" -DTRILVOX_WERROR=ON > /dev/null
cmake --build "$build_dir" -j "$(nproc)"
ls -l "$build_dir/TRILVOX.COM"
