# Sourced by the whole-game benchmarks; needs $build_dir and $here.
kesutool="$build_dir/bin/kesutool"
demo_pid=""
# demo_setup TOOL...: checks the tools (and time, curl, python3), makes the scratch folder $work
# with $data for bench/game_bench_data.py, and an EXIT trap that stops the service and removes it.
demo_setup() {
  for tool in /usr/bin/time curl python3 "$@"; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
  done
  work=$(mktemp -d)
  data=$work/data
  trap 'demo_stop; rm -rf "$work"' EXIT
}
# demo_start: starts the demo service over $data on 127.0.0.1, makes the program folder $prog
# pointed at it (catalog and deployment settings) and a registry store of its own (XDG_CONFIG_HOME).
demo_start() {
  "$build_dir/bin/kesudemo" "$data" --url-file "$work/url" >/dev/null &
  demo_pid=$!
  for _ in $(seq 200); do [ -s "$work/url" ] && break; sleep 0.05; done
  base=$(head -n1 "$work/url")
  [ -n "$base" ] || { echo "the demo service did not start" >&2; exit 1; }
  prog=$work/KESU
  mkdir -p "$prog/Info"
  cp "$build_dir/KESU/Info/Langinfo.inf" "$build_dir/KESU/Info/gl_gameoption.inf" "$prog/Info/"
  cp "$build_dir"/KESU/texttable_*.txt "$prog/"
  sed "s#http://127.0.0.1:8765#$base#g" "$here/../resources/data/gameinfo.json" >"$work/gameinfo.json"
  "$kesutool" inf write gameinfo "$work/gameinfo.json" "$prog/Info/gl_gameinfo.inf" >/dev/null
  sed "s#{{BASE}}#$base#g" "$data/deployment.json" >"$prog/deployment.json"
  export XDG_CONFIG_HOME=$work/config
}
demo_stop() {
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null && wait "$demo_pid" 2>/dev/null
  return 0
}
# peak_and_time OUT CMD...: runs CMD once; writes "seconds peak-KiB" to OUT.
timed() {
  local out=$1
  shift
  /usr/bin/time -f "%e %M" -o "$out" "$@"
}
