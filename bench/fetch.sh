#!/usr/bin/env bash
# Download throughput: `kesutool fetch` (the launcher's downloader) against `curl -o`, both from
# the same `kesutool serve` on 127.0.0.1, one 512 MiB file, best of 3 runs each, in one run.
# Prints the ratio of throughputs (ours / reference; goal at least 0.9) and the peak resident
# memory of both (/usr/bin/time -f %M, KiB).
# Usage: bench/fetch.sh BUILD_DIR   (SIZE_MIB overrides the 512 MiB)
set -euo pipefail
build_dir=$(cd "${1:?usage: bench/fetch.sh BUILD_DIR}" && pwd)
kesutool="$build_dir/bin/kesutool"
[ -x "$kesutool" ] || { echo "no kesutool in $build_dir/bin" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }
command -v curl >/dev/null || { echo "needs curl" >&2; exit 1; }
size_mib=${SIZE_MIB:-512}
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/srv"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/srv/data.bin"

"$kesutool" serve "$work/srv" >"$work/addr" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/addr" ] && break; sleep 0.05; done
base=$(head -n1 "$work/addr")
[ -n "$base" ] || { echo "kesutool serve printed no address" >&2; exit 1; }
url="$base/data.bin"

# best NAME CMD...: runs 3 times (output file removed before each run), prints
# "seconds peak_kib" of the fastest run.
best() {
  local best_ns="" best_kib=0
  for _ in 1 2 3; do
    rm -f "$work/out" "$work/out.part"
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f %M -o "$work/mem" "$@" >/dev/null
    end=$(date +%s%N)
    if [ -z "$best_ns" ] || [ $((end - start)) -lt "$best_ns" ]; then
      best_ns=$((end - start)); best_kib=$(tail -n1 "$work/mem")
    fi
  done
  awk -v ns="$best_ns" -v kib="$best_kib" 'BEGIN { printf "%.4f %d\n", ns / 1e9, kib }'
}

read -r ours_t ours_kib < <(best "$kesutool" fetch "$url" "$work/out")
cmp -s "$work/out" "$work/srv/data.bin" || { echo "kesutool fetch delivered other bytes" >&2; exit 1; }
read -r ref_t ref_kib < <(best curl -sS -f -o "$work/out" "$url")
cmp -s "$work/out" "$work/srv/data.bin" || { echo "curl delivered other bytes" >&2; exit 1; }

awk -v ot="$ours_t" -v rt="$ref_t" -v mib="$size_mib" -v ok="$ours_kib" -v rk="$ref_kib" 'BEGIN {
  if (ot <= 0) ot = 0.0001; if (rt <= 0) rt = 0.0001;
  printf "kesutool fetch: %.3f s (%.0f MiB/s), peak memory %d KiB\n", ot, mib / ot, ok;
  printf "curl -o:        %.3f s (%.0f MiB/s), peak memory %d KiB\n", rt, mib / rt, rk;
  printf "throughput ratio kesutool/curl: %.2f (goal >= 0.9)\n", rt / ot;
}'
