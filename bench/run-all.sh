#!/usr/bin/env bash
# Runs every benchmark (bench/*.sh) against the build in BUILD_DIR, one after the other.
# --small: each at a small size (SIZE_MIB 2, FILES 8, unless set) so that CI can see every
# benchmark still runs to its end and prints its ratio; the times say nothing at that size and
# nothing is judged by them.
# Usage: bench/run-all.sh BUILD_DIR [--small]
set -uo pipefail
build_dir=${1:?usage: bench/run-all.sh BUILD_DIR [--small]}
small=false
case ${2:-} in
  --small) small=true ;;
  "") ;;
  *) echo "usage: bench/run-all.sh BUILD_DIR [--small]" >&2; exit 2 ;;
esac
if $small; then
  export SIZE_MIB=${SIZE_MIB:-2} FILES=${FILES:-8}
fi
here=$(cd "$(dirname "$0")" && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
for script in "$here"/*.sh; do
  name=$(basename "$script" .sh)
  [ "$name" = run-all ] && continue
  echo "== $name"
  if ! bash "$script" "$build_dir" 2>&1 | tee "$log"; then
    echo "$name failed" >&2
    status=1
  elif ! grep -Eq "ratio[^0-9]*[0-9]" "$log"; then
    echo "$name printed no ratio" >&2
    status=1
  fi
done
exit $status
