#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address and undefined-behaviour
# sanitizers), every fuzz/<target>_fuzz.cpp, and runs each for the given
# number of seconds (default 60), starting from its committed corpus in
# fuzz/corpus/<target>/. The committed corpus is only read: inputs that reach
# new code are kept in build/fuzz/found/<target>/ (the next run starts from
# them too), and the last lines say how to merge them into the corpus.
# Crashing inputs are written to build/fuzz/artifacts/<target>/.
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
ran=()
for source in fuzz/*_fuzz.cpp; do
  target=$(basename "$source" _fuzz.cpp)
  program="build/fuzz/fuzz/${target}_fuzz"
  corpus="fuzz/corpus/$target"
  found="build/fuzz/found/$target"
  artifacts="build/fuzz/artifacts/$target/"
  if [ ! -x "$program" ]; then
    echo "fuzz: $program was not built; $source is not a target in fuzz/CMakeLists.txt" >&2
    status=1
    continue
  fi
  # Only this run's crashes: an input left by an earlier run is not news.
  rm -rf "$artifacts"
  mkdir -p "$found" "$artifacts"
  options=(-max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048
           -artifact_prefix="$artifacts" -print_final_stats=1)
  [ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
  corpora=("$found")
  [ -d "$corpus" ] && corpora+=("$corpus")
  echo "fuzz: running ${target}_fuzz for ${seconds}s"
  # New inputs go to the first directory, so the committed corpus is only read.
  if "$program" "${options[@]}" "${corpora[@]}"; then
    ran+=("$target")
  else
    code=$?
    if [ -n "$(ls -A "$artifacts")" ]; then
      echo "fuzz: ${target}_fuzz failed (status $code); the input is in $artifacts" >&2
    else
      echo "fuzz: ${target}_fuzz failed (status $code) and wrote no input; see its messages above" >&2
    fi
    status=1
  fi
done
for target in "${ran[@]}"; do
  echo "fuzz: ${target}_fuzz passed; to keep its new inputs that reach code the corpus does not:"
  echo "  build/fuzz/fuzz/${target}_fuzz -merge=1 -max_len=$max_len fuzz/corpus/$target build/fuzz/found/$target"
done
exit "$status"
