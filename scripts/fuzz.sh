#!/usr/bin/env bash
# Builds the fuzz targets with clang (address + undefined sanitizers), replays each seed corpus and
# runs each target for a short bounded time (FUZZ_SECONDS, default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build-fuzz BUILD_TYPE=Debug CC=clang CXX=clang++ bash scripts/build.sh \
  -DKE_FUZZ=ON -DKE_BUILD_GUI=OFF -DKE_BUILD_BENCH=OFF
shopt -s nullglob
# Every seed corpus belongs to a built target and every target has one, so no replay is skipped
# silently.
for corpus in tests/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  [ -x "build-fuzz/fuzz/$name" ] || { echo "== seed corpus $corpus has no fuzz target build-fuzz/fuzz/$name"; exit 1; }
done
for target in build-fuzz/fuzz/*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=tests/fuzz/corpus/$name
  [ -d "$corpus" ] || { echo "== $name has no seed corpus $corpus"; exit 1; }
  work=$(mktemp -d)
  cp -r "$corpus/." "$work/"
  log=$(mktemp)
  # libFuzzer is chatty: keep its output in a log and show it only when the target fails.
  echo "== $name: replay seeds, then ${FUZZ_SECONDS:-20} s of fuzzing"
  if ! "$target" -runs=0 "$work" >"$log" 2>&1 ||
     ! "$target" -max_total_time="${FUZZ_SECONDS:-20}" -timeout=10 -rss_limit_mb=2048 "$work" >>"$log" 2>&1; then
    tail -n 80 "$log"
    echo "== $name: FAILED"
    exit 1
  fi
  grep -E '^Done [0-9]+ runs' "$log" | tail -n 1
  rm -rf "$work" "$log"
done
