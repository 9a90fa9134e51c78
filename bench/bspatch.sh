#!/usr/bin/env bash
# BSDIFF40 apply throughput: `kesutool bspatch` against Debian's `bspatch`, whole process against
# whole process, on a 128 MiB old file and a new file made from it with scattered byte edits,
# inserted random blocks and small skips, best of 3 runs each, in one run. Prints the ratio of
# throughputs (ours / reference; the goal is at least 1.0) and the peak memory of each.
# The files and the patch are made once and kept in BUILD_DIR/bench-cache (bsdiff on 128 MiB
# takes a few minutes and about 2.5 GB of memory).
# Usage: bench/bspatch.sh BUILD_DIR   (SIZE_MIB overrides the 128 MiB)
set -euo pipefail
build_dir=$(cd "${1:?usage: bench/bspatch.sh BUILD_DIR}" && pwd)
kesutool="$build_dir/bin/kesutool"
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$kesutool" ] || { echo "no kesutool in $build_dir/bin" >&2; exit 1; }
size_mib=${SIZE_MIB:-128}
cache="$build_dir/bench-cache"
mkdir -p "$cache"
old="$cache/bspatch-$size_mib.old"
new="$cache/bspatch-$size_mib.new"
patch="$cache/bspatch-$size_mib.patch"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -s "$patch" ]; then
  echo "making the $size_mib MiB old and new files and their patch with bsdiff (once)..." >&2
  python3 "$here/codec_data.py" pair "$((size_mib * 1024 * 1024))" "$old" "$new"
  bsdiff "$old" "$new" "$patch.tmp"
  mv "$patch.tmp" "$patch"
fi

source "$here/codec_best.bash"

cat "$old" "$patch" >/dev/null  # warm the page cache
read -r ours_t ours_kb < <(best "$kesutool" bspatch "$old" "$work/ours" "$patch")
read -r ref_t ref_kb < <(best bspatch "$old" "$work/ref" "$patch")
cmp -s "$work/ours" "$new" || { echo "kesutool output differs from the new file" >&2; exit 1; }
cmp -s "$work/ref" "$new" || { echo "bspatch output differs from the new file" >&2; exit 1; }

report "kesutool bspatch" "bspatch" "$ours_t" "$ours_kb" "$ref_t" "$ref_kb" "$size_mib" 1.0
