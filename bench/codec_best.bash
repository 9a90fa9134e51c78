# Sourced by the codec benchmarks. Needs $work (a scratch folder).
# best CMD...: runs CMD 3 times (stdout dropped); prints "seconds peak-KiB" of the fastest run.
best() {
  local best_s="" best_kb="" s kb
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
    read -r s kb <"$work/time"
    if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then
      best_s=$s best_kb=$kb
    fi
  done
  echo "$best_s $best_kb"
}

# report NAME_OURS NAME_REF OURS_S OURS_KB REF_S REF_KB MIB GOAL: prints both runs and the
# throughput ratio ours / reference.
report() {
  awk -v on="$1" -v rn="$2" -v ot="$3" -v ok="$4" -v rt="$5" -v rk="$6" -v mib="$7" -v goal="$8" 'BEGIN {
    if (ot <= 0) ot = 0.01; if (rt <= 0) rt = 0.01;
    printf "%-24s %.2f s (%.0f MiB/s), peak %d KiB\n", on ":", ot, mib / ot, ok;
    printf "%-24s %.2f s (%.0f MiB/s), peak %d KiB\n", rn ":", rt, mib / rt, rk;
    printf "throughput ratio ours/reference: %.2f (goal >= %s)\n", rt / ot, goal;
  }'
}
