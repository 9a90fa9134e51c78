#!/usr/bin/env bash
# VCDIFF decode speed: `kesutool vcdiff` against `xdelta3 -d` on a 256 MiB target made from a
# 256 MiB source with scattered edits, inserts and deletes, encoded by `xdelta3 -e -s` with its
# default secondary compression. Whole process against whole process, best of 3 each, in one run.
# Prints the ratio of throughputs (ours / reference; the goal is at least 0.9) and the peak memory
# of each.
# Usage: bench/vcdiff.sh BUILD_DIR   (SIZE_MIB overrides the 256 MiB)
set -euo pipefail
build_dir=$(cd "${1:?usage: bench/vcdiff.sh BUILD_DIR}" && pwd)
kesutool="$build_dir/bin/kesutool"
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$kesutool" ] || { echo "no kesutool in $build_dir/bin" >&2; exit 1; }
size_mib=${SIZE_MIB:-256}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$size_mib" <<'PY'
import os, random, sys
work, mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4096)]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += words[rng.randrange(len(words))] + b" "
    return bytes(out[:n])
# Source: 64 KiB blocks, alternately incompressible and text-like.
blocks = []
for i in range(mib * 16):
    blocks.append(os.urandom(65536) if i % 2 else text(65536))
src = b"".join(blocks)
with open(os.path.join(work, "source"), "wb") as f:
    f.write(src)
# Target: per MiB of source, a few overwritten runs, one insert and one delete.
out = []
for off in range(0, len(src), 1 << 20):
    chunk = bytearray(src[off:off + (1 << 20)])
    for _ in range(3):
        at = rng.randrange(len(chunk) - 4096)
        chunk[at:at + 512] = os.urandom(512)
    at = rng.randrange(len(chunk))
    chunk[at:at] = text(300)
    at = rng.randrange(len(chunk) - 1000)
    del chunk[at:at + 700]
    out.append(bytes(chunk))
with open(os.path.join(work, "target"), "wb") as f:
    f.write(b"".join(out))
PY

xdelta3 -f -e -s "$work/source" "$work/target" "$work/delta"
echo "source $(stat -c %s "$work/source") B, target $(stat -c %s "$work/target") B, delta $(stat -c %s "$work/delta") B"

source "$here/codec_best.bash"

read -r ours_t ours_m < <(best "$kesutool" vcdiff "$work/source" "$work/delta" "$work/out.ours")
cmp "$work/out.ours" "$work/target"
read -r ref_t ref_m < <(best xdelta3 -f -d -s "$work/source" "$work/delta" "$work/out.ref")
cmp "$work/out.ref" "$work/target"

report "kesutool vcdiff" "xdelta3 -d" "$ours_t" "$ours_m" "$ref_t" "$ref_m" "$size_mib" 0.9
