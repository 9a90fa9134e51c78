#!/usr/bin/env bash
# LZMA unpack throughput: `kesutool lzma unpack` against `xz -d --format=lzma`, whole process
# against whole process, on one 256 MiB file of compressible but not trivial data (words, numbers
# and random runs; about 36 % after packing), best of 3 runs each, in one run. Both write their
# output to a file in the same folder. Prints the ratio of throughputs (ours / reference; the goal
# is at least 0.95) and the peak memory of each.
# The data and its packed form are made once and kept in BUILD_DIR/bench-cache.
# Usage: bench/lzma.sh BUILD_DIR   (SIZE_MIB overrides the 256 MiB)
set -euo pipefail
build_dir=$(cd "${1:?usage: bench/lzma.sh BUILD_DIR}" && pwd)
kesutool="$build_dir/bin/kesutool"
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$kesutool" ] || { echo "no kesutool in $build_dir/bin" >&2; exit 1; }
size_mib=${SIZE_MIB:-256}
cache="$build_dir/bench-cache"
mkdir -p "$cache"
data="$cache/lzma-$size_mib.bin"
packed="$cache/lzma-$size_mib.lzma"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -s "$packed" ]; then
  echo "making $size_mib MiB of data and packing it with xz (once)..." >&2
  python3 "$here/codec_data.py" plain "$((size_mib * 1024 * 1024))" "$data.tmp"
  mv "$data.tmp" "$data"
  xz --format=lzma -2 -c "$data" >"$packed.tmp"
  mv "$packed.tmp" "$packed"
fi

source "$here/codec_best.bash"

cat "$packed" >/dev/null  # warm the page cache
read -r ours_t ours_kb < <(best "$kesutool" lzma unpack "$packed" "$work/ours")
read -r ref_t ref_kb < <(best sh -c 'exec xz -d --format=lzma -c "$1" >"$2"' sh "$packed" "$work/ref")
cmp -s "$work/ours" "$data" || { echo "kesutool output differs from the data" >&2; exit 1; }
cmp -s "$work/ref" "$data" || { echo "xz output differs from the data" >&2; exit 1; }

report "kesutool lzma unpack" "xz -d --format=lzma" "$ours_t" "$ours_kb" "$ref_t" "$ref_kb" "$size_mib" 0.95
