#!/usr/bin/env bash
# Install of a demo game of 20 files (200 MiB): `kesutool game install` (the install download
# manager with its connection limit, size check, signed installer) from the demo service, against
# curl fetching the same files one after another. One run each; prints both times, the ratio
# ours / curl and the peak resident memory of both.
# Usage: bench/game_install.sh BUILD_DIR   (SIZE_MIB and FILES override 200 and 20)
set -euo pipefail
build_dir=$(cd "${1:?usage: bench/game_install.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/demo_env.bash"
demo_setup

python3 "$here/game_bench_data.py" install --out "$data" --kesutool "$kesutool" --setup "$build_dir/bin/DemoSetup" \
  --catalog "$here/../resources/data/gameinfo.json" --mib "${SIZE_MIB:-200}" --files "${FILES:-20}"
demo_start

timed "$work/ours.time" "$kesutool" game install "$prog" KSG03 --yes --into "$work/games" >"$work/ours.log" || true
grep -q "^done" "$work/ours.log" || { tail "$work/ours.log" >&2; exit 1; }

files=$base/games/KSG03/install/files
{
  echo 'set -e'
  while read -r name; do
    echo "mkdir -p \"\$(dirname '$work/fetched/$name')\" && curl -sS -f -o '$work/fetched/$name' '$files/$name'"
  done <"$data/files.txt"
} >"$work/reference.sh"
timed "$work/ref.time" bash "$work/reference.sh"
diff -rq "$work/fetched" "$work/games/KSG03" 2>/dev/null | grep -v "^Only in $work/games" | grep -q . &&
  { echo "curl and the install delivered other files" >&2; exit 1; }

read -r ot ok <"$work/ours.time"
read -r rt rk <"$work/ref.time"
awk -v ot="$ot" -v ok="$ok" -v rt="$rt" -v rk="$rk" -v n="$(wc -l <"$data/files.txt")" -v mib="${SIZE_MIB:-200}" 'BEGIN {
  if (ot <= 0) ot = 0.01; if (rt <= 0) rt = 0.01;
  printf "kesutool game install: %.2f s, peak %d KiB (%d files, %d MiB)\n", ot, ok, n, mib;
  printf "curl one after another: %.2f s, peak %d KiB\n", rt, rk;
  printf "time ratio ours/curl: %.2f\n", ot / rt;
}'
