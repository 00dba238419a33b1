#!/usr/bin/env bash
# Sets TRILVOX up on a fresh machine and plays a tune file on the sound card.
#   scripts/play.sh [TUNEFILE]     (default: examples/ode_to_joy.mus)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
exec build/trilvox "${1:-examples/ode_to_joy.mus}"
