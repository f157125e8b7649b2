#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for FUZZ_SECONDS each (default 20), starting from
# the target's seed files in the repository (<folder>/testdata/fuzz/<target>/).
# Usage: scripts/run-fuzzers.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
seconds=${FUZZ_SECONDS:-20}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
shopt -s nullglob
targets=()
while IFS= read -r -d '' f; do targets+=("$f"); done < <(find "$build" -type f -name '*_fuzz' -perm -u+x -print0 | sort -z)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets built"
  exit 0
fi
passed=0
failed=0
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=("$source_dir"/*/testdata/fuzz/"$name")
  if [ ${#seeds[@]} -eq 0 ]; then
    echo "fuzz: $name has no seed files in */testdata/fuzz/$name"
  fi
  echo "fuzz: $name for ${seconds}s"
  # The first folder takes what the run finds; the seed folders are only read.
  if "$t" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" >"$build/$name.log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    tail -n 40 "$build/$name.log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
