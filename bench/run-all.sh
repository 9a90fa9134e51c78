#!/usr/bin/env bash
# Runs every benchmark (bench/*.sh) against the build in BUILD_DIR, one after the other.
# Usage: bench/run-all.sh BUILD_DIR
set -uo pipefail
build_dir=${1:?usage: bench/run-all.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for script in "$here"/*.sh; do
  [ "$(basename "$script")" = run-all.sh ] && continue
  echo "== $(basename "$script" .sh)"
  bash "$script" "$build_dir" || { echo "$(basename "$script") failed" >&2; status=1; }
done
exit $status
