#!/usr/bin/env bash
# TRILVOX.COM: builds the DOS program from the same sources and checks it in
# DOSBox (headless, in real time: about 20 s) against the Linux build.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The Linux programs give the expected output and speaker logs: build/ when
# it is there, else a build of their own (which also installs dosbox).
linux_build=build
if [ ! -x build/trilvox-render ] || [ ! -x build/trilvox ] || ! command -v dosbox > /dev/null; then
  linux_build=build-dos-linux
  scripts/setup.sh "$linux_build" -DTRILVOX_TESTS=OFF
fi

dos/build.sh build-dos
timeout 300 python3 dos/test/dos_test.py --dos-build build-dos --linux-build "$linux_build"
