#!/usr/bin/env bash
# Runs every benchmark program of a build. Usage: scripts/run-benchmarks.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
