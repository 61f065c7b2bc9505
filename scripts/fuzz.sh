#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address and undefined-behaviour
# sanitizers) and runs each for the given number of seconds (default 60),
# starting from its committed corpus in fuzz/corpus/<target>/. Inputs that
# reach new code are then merged into that corpus (check `git status fuzz/`);
# crashing inputs are written to build/fuzz/artifacts/<target>/.
#   scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
max_len=65536

# clang with libFuzzer and the sanitizer run times, on top of the build set.
bash scripts/setup.sh clang libclang-rt-14-dev
cmake --preset fuzz
cmake --build --preset fuzz

status=0
for target in video_page list_links mp4_boxes; do
  corpus="fuzz/corpus/$target"
  found="build/fuzz/found/$target"
  artifacts="build/fuzz/artifacts/$target/"
  mkdir -p "$found" "$artifacts"
  echo "fuzz: running ${target}_fuzz for ${seconds}s"
  # New inputs go to the first directory, so the committed corpus is only read.
  if ! "build/fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len="$max_len" \
      -timeout=10 -rss_limit_mb=2048 -dict="fuzz/$target.dict" -artifact_prefix="$artifacts" \
      -print_final_stats=1 "$found" "$corpus"; then
    echo "fuzz: ${target}_fuzz failed; the input is in $artifacts" >&2
    status=1
    continue
  fi
  # Keep only the inputs that reach code the corpus does not reach yet.
  "build/fuzz/fuzz/${target}_fuzz" -merge=1 -max_len="$max_len" "$corpus" "$found"
done
exit "$status"
