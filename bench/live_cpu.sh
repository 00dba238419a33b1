#!/usr/bin/env bash
# The CPU share of live playback: plays a tune with trilvox and reports its
# CPU time (user + system, all threads) against the wall-clock time.
#   bench/live_cpu.sh [BUILD_DIR [TUNEFILE]]    (default: build, examples/ode_to_joy.mus)
# SDL_AUDIODRIVER picks the output as usual; unset, the disk driver writes the
# sound to a scratch file, which plays in real time like a sound card.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tune=${2:-examples/ode_to_joy.mus}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ -z "${SDL_AUDIODRIVER:-}" ]; then
  export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$scratch/device.raw"
fi
TIMEFORMAT='%U %S %R'
times=$( { time "$build/trilvox" "$tune" > /dev/null 2> "$scratch/err"; } 2>&1 )
read -r user sys real <<< "$times"
awk -v u="$user" -v s="$sys" -v r="$real" -v d="$SDL_AUDIODRIVER" 'BEGIN {
  printf "live playback (%s): %.2f s of CPU in %.2f s: %.2f%% of one core (target 2%%)\n", d, u + s, r, 100 * (u + s) / r
}'
