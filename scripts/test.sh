#!/usr/bin/env bash
# Sets TRILVOX up on a fresh machine and runs every test: the test suite once
# in a plain build and once under AddressSanitizer and UndefinedBehaviorSanitizer,
# both warning-free (-Werror), then each extra stage in scripts/test.d/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build -DTRILVOX_WERROR=ON
ctest --test-dir build --output-on-failure -j "$(nproc)"

scripts/setup.sh build-sanitize -DTRILVOX_WERROR=ON -DTRILVOX_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)"

for stage in scripts/test.d/*.sh; do
  [ -e "$stage" ] || continue
  echo "== ${stage##*/}"
  bash "$stage"
done
