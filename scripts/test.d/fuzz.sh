#!/usr/bin/env bash
# Fuzzes the two ways into the player for about a minute each: tune strings
# through the interpreter, and whole tune files through the file-mode front
# end. Built with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz/. A crash, a failed check or a hang fails the stage; the input
# that caused it is kept in build-fuzz/findings/.
#   TRILVOX_FUZZ_SECONDS=3600 bash scripts/test.d/fuzz.sh   (longer runs)
set -euo pipefail
cd "$(dirname "$0")/../.."

CXX=clang++ cmake -S fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build-fuzz -j "$(nproc)" > /dev/null

seconds=${TRILVOX_FUZZ_SECONDS:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/findings

# fuzz TARGET MAX_LEN SEED_DIR...: new inputs go to a scratch corpus.
fuzz() {
  local target=$1 max_len=$2
  shift 2
  mkdir -p "$work/$target"
  echo "fuzzing $target for ${seconds} s"
  if ! "build-fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$target-" \
      "$work/$target" "$@" > "$work/$target.log" 2>&1; then
    tail -n 40 "$work/$target.log"
    echo "fuzz: $target found a problem; the input is in build-fuzz/findings/" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$work/$target.log" || true
}

fuzz tune_string 2048 fuzz/corpus/tune_string
fuzz tune_file 60000 fuzz/corpus/tune_file examples
