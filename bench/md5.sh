#!/usr/bin/env bash
# MD5 throughput: `kesutool md5` against `md5sum`, whole process against whole process, on one
# 256 MiB file read from the warm page cache, best of 3 runs each, in one run.
# Prints the ratio of throughputs (ours / reference); the goal is at least 0.9.
# Usage: bench/md5.sh BUILD_DIR   (SIZE_MIB overrides the 256 MiB)
set -euo pipefail
build_dir=$(cd "${1:?usage: bench/md5.sh BUILD_DIR}" && pwd)
kesutool="$build_dir/bin/kesutool"
[ -x "$kesutool" ] || { echo "no kesutool in $build_dir/bin" >&2; exit 1; }
size_mib=${SIZE_MIB:-256}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/data"

# best CMD...: runs 3 times, prints the wall time of the fastest run in seconds; the output of
# the last run stays in $work/out.
best() {
  local best_ns=""
  for _ in 1 2 3; do
    local start end
    start=$(date +%s%N)
    "$@" >"$work/out"
    end=$(date +%s%N)
    if [ -z "$best_ns" ] || [ $((end - start)) -lt "$best_ns" ]; then best_ns=$((end - start)); fi
  done
  awk -v ns="$best_ns" 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}

cat "$work/data" >/dev/null  # warm the page cache
ours_t=$(best "$kesutool" md5 "$work/data")
ours=$(cut -d' ' -f1 "$work/out")
ref_t=$(best md5sum "$work/data")
ref=$(cut -d' ' -f1 "$work/out")
[ "$ours" = "$ref" ] || { echo "digests differ: kesutool $ours, md5sum $ref" >&2; exit 1; }

awk -v ot="$ours_t" -v rt="$ref_t" -v mib="$size_mib" 'BEGIN {
  if (ot <= 0) ot = 0.0001; if (rt <= 0) rt = 0.0001;
  printf "kesutool md5: %.3f s (%.0f MiB/s)\n", ot, mib / ot;
  printf "md5sum:       %.3f s (%.0f MiB/s)\n", rt, mib / rt;
  printf "throughput ratio kesutool/md5sum: %.2f (goal >= 0.9)\n", rt / ot;
}'
