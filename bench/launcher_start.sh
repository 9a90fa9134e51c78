#!/usr/bin/env bash
# Start-up of KeLauncher: from its start to the demo site's kesuSitInitFinish (the launcher's
# loading, its loading page, the site and the bridge call), against the floor: a minimal Qt
# WebEngine program (kesuwebfloor) that loads the same site page. Both under one virtual display
# (Xvfb), best of 3 runs each; prints both times, the ratio launcher / floor and the peak resident
# memory of both (the launcher's own process, without the browser's helper processes), and the
# start-up timeline the launcher logged in its fastest run (milliseconds since its process began).
# Usage: bench/launcher_start.sh BUILD_DIR
set -euo pipefail
build_dir=$(cd "${1:?usage: bench/launcher_start.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$build_dir/KESU/KeLauncher" ] && [ -x "$build_dir/bin/kesuwebfloor" ] ||
  { echo "needs the GUI build (KeLauncher, kesuwebfloor)" >&2; exit 1; }
source "$here/demo_env.bash"
demo_setup Xvfb
data=$build_dir/demo-data
xvfb_pid=""
trap 'demo_stop; [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display") QT_QPA_PLATFORM=xcb
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
"$build_dir/bin/kesudemo" "$data" --url-file "$work/url" --log "$work/requests.log" >/dev/null &
demo_pid=$!
for _ in $(seq 200); do [ -s "$work/url" ] && break; sleep 0.05; done
base=$(head -n1 "$work/url")
# A copy of the program folder pointed at the service (KeLauncher works in its own folder).
prog=$work/KESU
cp -r "$build_dir/KESU" "$prog"
sed "s#{{BASE}}#$base#g" "$data/deployment.json" >"$prog/deployment.json"
export XDG_CONFIG_HOME=$work/config

now_ms() { date +%s%3N; }
# Milliseconds since the epoch of the Nth logged request whose line holds TEXT.
logged_ms() {
  python3 - "$work/requests.log" "$1" "$2" <<'PY'
import datetime, json, sys
hits = [json.loads(l)["time"] for l in open(sys.argv[1]) if sys.argv[2] in l]
n = int(sys.argv[3])
if len(hits) >= n:
    t = datetime.datetime.strptime(hits[n - 1], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    print(int(t.timestamp() * 1000))
PY
}
launcher=() floor=() launcher_kib=0 floor_kib=0
for run in 1 2 3; do
  start=$(now_ms)
  /usr/bin/time -f %M -o "$work/launcher.kib" "$prog/KeLauncher" KESU_Starter >/dev/null 2>&1 &
  pid=$!
  seen=""
  # Poll with grep, which costs the machine next to nothing; the time is read once it is there.
  for _ in $(seq 1200); do
    [ "$(grep -c "name=kesuSitInitFinish" "$work/requests.log" 2>/dev/null)" -ge "$run" ] && break
    sleep 0.05
  done
  seen=$(logged_ms "name=kesuSitInitFinish" "$run")
  [ -n "$seen" ] || { echo "the launcher never reported kesuSitInitFinish" >&2; exit 1; }
  launcher+=($((seen - start)))
  for child in $(cat "/proc/$pid/task/$pid/children" 2>/dev/null); do kill -TERM "$child" 2>/dev/null || true; done
  wait "$pid" 2>/dev/null || true
  launcher_kib=$(tail -n1 "$work/launcher.kib")
  # The run's log is the newest one; keep its timeline lines.
  log=$(ls -t "$prog/log/"*.log 2>/dev/null | head -n1)
  { [ -n "$log" ] && grep -o 'Start-up timeline: .*' "$log" | sed 's/^Start-up timeline: /  /'; } >"$work/timeline.${launcher[-1]}" || true
  start=$(now_ms)
  loaded=$(/usr/bin/time -f %M -o "$work/floor.kib" "$build_dir/bin/kesuwebfloor" "$base/home" 2>/dev/null | tail -n1)
  floor+=($((loaded - start)))
  floor_kib=$(tail -n1 "$work/floor.kib")
done
best() { printf '%s\n' "$@" | sort -n | head -n1; }
awk -v l="$(best "${launcher[@]}")" -v f="$(best "${floor[@]}")" -v lk="$launcher_kib" -v fk="$floor_kib" 'BEGIN {
  printf "KeLauncher to kesuSitInitFinish: %d ms, peak %d KiB\n", l, lk;
  printf "Qt WebEngine floor, page loaded: %d ms, peak %d KiB\n", f, fk;
  printf "time ratio launcher/floor: %.2f\n", l / (f > 0 ? f : 1);
}'
echo "KeLauncher start-up timeline of that run (ms since its process began):"
cat "$work/timeline.$(best "${launcher[@]}")"
