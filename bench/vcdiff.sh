#!/usr/bin/env bash
# VCDIFF decode speed: `kesutool vcdiff` against `xdelta3 -d`, whole process against whole
# process, best of 3 each, in one run, for deltas with each secondary compressor xdelta3 writes:
# its default (LZMA), DJW and FGK.
# Three kinds of content:
# - edited: a 256 MiB target made from a 256 MiB source with scattered edits, inserts and
#   deletes (mostly COPY instructions; the sections are small);
# - interleaved: a quarter of that size of base64 text as the source, and a target with 40 new
#   characters after every 300 bytes of it (many instructions, addresses and data in every window);
# - text: a quarter of that size of fresh word text encoded without a source (mostly ADD data, so
#   the secondary decoder does most of the work).
# xdelta3's FGK encoder can write multi-window deltas that xdelta3 -d itself refuses (it advances
# its model for sections it then stores raw); such a delta is reported and skipped once both
# decoders are seen to refuse it.
# Each row prints both times and the ratio reference / ours (>= 1.0: we are at least as fast):
# - wall: elapsed time, ours with the fsync of the output that every decode does (the reference
#   does not sync its output);
# - nosync: elapsed time with fsync turned into a no-op for both programs (a preloaded shim);
# - cpu: user + system time of the nosync runs; the goal is at least 1.0 for every delta.
# Peak memory of each side is printed too.
# At a few MiB the process start-up decides the ratios (kesutool loads more shared libraries than
# xdelta3); the goal is for the full size.
# Usage: bench/vcdiff.sh BUILD_DIR   (SIZE_MIB overrides the 256 MiB; a small size runs quickly)
set -euo pipefail
build_dir=$(cd "${1:?usage: bench/vcdiff.sh BUILD_DIR}" && pwd)
kesutool="$build_dir/bin/kesutool"
[ -x "$kesutool" ] || { echo "no kesutool in $build_dir/bin" >&2; exit 1; }
size_mib=${SIZE_MIB:-256}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$size_mib" <<'PY'
import base64, os, random, sys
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
with open(os.path.join(work, "text"), "wb") as f:
    f.write(text(max(mib, 4) << 18))
b64 = lambda n: base64.b64encode(os.urandom(n * 3 // 4 + 3))[:n]
isrc = b64(max(mib, 4) << 18)
with open(os.path.join(work, "isource"), "wb") as f:
    f.write(isrc)
with open(os.path.join(work, "itarget"), "wb") as f:
    f.write(b"".join(isrc[at:at + 300] + b64(40) for at in range(0, len(isrc), 300)))
PY

# fsync and fdatasync that do nothing, for the nosync rows.
printf 'int fsync(int fd) { (void)fd; return 0; }\nint fdatasync(int fd) { (void)fd; return 0; }\n' >"$work/nosync.c"
cc -shared -fPIC -O2 -o "$work/nosync.so" "$work/nosync.c"

# measure [ENV...] -- CMD...: runs CMD 3 times (stdout dropped); prints "wall-seconds cpu-seconds
# peak-KiB" of the fastest run by wall time and the least user + system time of the three.
measure() {
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  local best_s="" best_cpu="" best_kb="" s u k kb
  for _ in 1 2 3; do
    env "${envs[@]}" /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null
    read -r s u k kb <"$work/time"
    if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then
      best_s=$s best_kb=$kb
    fi
    local cpu
    cpu=$(awk -v u="$u" -v k="$k" 'BEGIN { printf "%.2f", u + k }')
    if [ -z "$best_cpu" ] || awk -v a="$cpu" -v b="$best_cpu" 'BEGIN { exit !(a < b) }'; then
      best_cpu=$cpu
    fi
  done
  echo "$best_s $best_cpu $best_kb"
}

row() {  # row LABEL OURS_S REF_S
  awk -v l="$1" -v o="$2" -v r="$3" 'BEGIN {
    if (o <= 0) o = 0.01; if (r <= 0) r = 0.01;
    printf "  %-7s ours %6.2f s  xdelta3 -d %6.2f s  ratio %.2f\n", l ":", o, r, r / o }'
}

for content in edited interleaved text; do
  case $content in
    edited) src=(-s "$work/source") ours_src="$work/source" expected="$work/target" ;;
    interleaved) src=(-s "$work/isource") ours_src="$work/isource" expected="$work/itarget" ;;
    text) src=() ours_src="" expected="$work/text" ;;
  esac
  for kind in default djw fgk; do
    delta="$work/delta.$content.$kind"
    secondary=()
    [ "$kind" = default ] || secondary=(-S "$kind")
    xdelta3 -f -e "${secondary[@]}" "${src[@]}" "$expected" "$delta"
    echo "== $content, $kind: target $(stat -c %s "$expected") B, delta $(stat -c %s "$delta") B"
    if ! xdelta3 -f -d "${src[@]}" "$delta" "$work/out.ref" 2>/dev/null; then
      if "$kesutool" vcdiff "$ours_src" "$delta" "$work/out.ours" 2>/dev/null; then
        echo "  xdelta3 -d refuses this delta but kesutool vcdiff decoded it" >&2
        exit 1
      fi
      echo "  skipped: xdelta3 -d refuses this delta (encoder defect), and so do we"
      continue
    fi

    read -r ours_s _ ours_kb < <(measure -- "$kesutool" vcdiff "$ours_src" "$delta" "$work/out.ours")
    cmp "$work/out.ours" "$expected"
    read -r ours_ns ours_cpu _ < <(measure LD_PRELOAD="$work/nosync.so" -- \
      "$kesutool" vcdiff "$ours_src" "$delta" "$work/out.ours")
    cmp "$work/out.ours" "$expected"
    read -r ref_s _ ref_kb < <(measure -- xdelta3 -f -d "${src[@]}" "$delta" "$work/out.ref")
    cmp "$work/out.ref" "$expected"
    read -r ref_ns ref_cpu _ < <(measure LD_PRELOAD="$work/nosync.so" -- \
      xdelta3 -f -d "${src[@]}" "$delta" "$work/out.ref")

    row wall "$ours_s" "$ref_s"
    row nosync "$ours_ns" "$ref_ns"
    row cpu "$ours_cpu" "$ref_cpu"
    echo "  peak memory: ours $ours_kb KiB, xdelta3 -d $ref_kb KiB"
    awk -v o="$ours_cpu" -v r="$ref_cpu" 'BEGIN { exit !(o <= 0 || r / o >= 1.0) }' ||
      echo "  cpu ratio below the goal of 1.0"
  done
done
