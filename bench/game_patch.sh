#!/usr/bin/env bash
# Whole patch of a demo game: `kesutool game patch` brings a game of 1 GiB in 200 files from
# version 1 to 2 (a quarter unchanged, a quarter whole LZMA files, a quarter BSDIFF40 and a
# quarter VCDIFF deltas) from the demo service, against the reference tools doing the same steps
# one after the other: curl for every download, xz for the LZMA files, bspatch / xdelta3 for the
# deltas, cp into the game folder. One run each (from the same starting folder); prints both
# times, the ratio ours / reference (goal at most 1.0) and the peak resident memory of both.
# Usage: bench/game_patch.sh BUILD_DIR   (SIZE_MIB and FILES override 1024 and 200)
set -euo pipefail
build_dir=$(cd "${1:?usage: bench/game_patch.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/demo_env.bash"
demo_setup xz bspatch xdelta3

echo "making a game of ${SIZE_MIB:-1024} MiB in ${FILES:-200} files and its version 2 ..."
python3 "$here/game_bench_data.py" patch --out "$data" --kesutool "$kesutool" --setup "$build_dir/bin/DemoSetup" \
  --catalog "$here/../resources/data/gameinfo.json" --mib "${SIZE_MIB:-1024}" --files "${FILES:-200}"
demo_start
game=$work/game
fresh_game() {
  rm -rf "$game"
  cp -r "$data/game-v1" "$game"
  sync
}

# Ours: the engine's whole patch, version check and lists included.
fresh_game
"$kesutool" reg set HKCU 'SOFTWARE\Tesmar\KSG03' PATH string "$game/"
"$kesutool" reg set HKCU 'SOFTWARE\Tesmar\KSG03' FILENAME string HarborLights
"$kesutool" reg set HKCU 'SOFTWARE\Tesmar\KSG03' VERSION dword 1
timed "$work/ours.time" "$kesutool" game patch "$prog" KSG03 >"$work/ours.log" || true
grep -q "^done" "$work/ours.log" || { tail "$work/ours.log" >&2; exit 1; }
diff -rq "$data/expected/data" "$game/data" >/dev/null || { echo "the patched game differs" >&2; exit 1; }

# Reference: the same downloads, unpacking, merges and copies with the reference tools.
fresh_game
cdn=$base/games/KSG03/patch/2
{
  echo 'set -e'
  echo "mkdir -p '$work/dl' '$work/unpacked'"
  while read -r kind remote path; do
    echo "curl -sS -f -o '$work/dl/$remote' '$cdn/$remote'"
    echo "xz -d --format=lzma -c '$work/dl/$remote' >'$work/unpacked/$remote'"
    case $kind in
      whole) echo "cp '$work/unpacked/$remote' '$game/$path'" ;;
      bsdiff) echo "bspatch '$game/$path' '$work/new' '$work/unpacked/$remote' && cp '$work/new' '$game/$path'" ;;
      vcdiff) echo "xdelta3 -d -f -s '$game/$path' '$work/unpacked/$remote' '$work/new' && cp '$work/new' '$game/$path'" ;;
    esac
  done <"$data/steps.txt"
} >"$work/reference.sh"
timed "$work/ref.time" bash "$work/reference.sh"
diff -rq "$data/expected/data" "$game/data" >/dev/null || { echo "the reference tools made another game" >&2; exit 1; }

read -r ot ok <"$work/ours.time"
read -r rt rk <"$work/ref.time"
awk -v ot="$ot" -v ok="$ok" -v rt="$rt" -v rk="$rk" -v n="$(wc -l <"$data/steps.txt")" 'BEGIN {
  if (ot <= 0) ot = 0.01; if (rt <= 0) rt = 0.01;
  printf "kesutool game patch:       %.2f s, peak %d KiB\n", ot, ok;
  printf "curl+xz+bspatch/xdelta3+cp: %.2f s, peak %d KiB (%d files)\n", rt, rk, n;
  printf "time ratio ours/reference: %.2f (goal <= 1.0)\n", ot / rt;
}'
