#!/usr/bin/env bash
# Installs what is needed, builds, and runs the client against the demo service on this machine.
#
# The demo service (build/bin/kesudemo) plays the service's site, web API, watch server, webhook
# and CDN on 127.0.0.1:8765 from the generated data folder build/demo-data; the staged program
# folder build/KESU gets a deployment.json that points every host at it, and the demo's registry
# and settings live in build/demo/home. Then KESUStart runs: KESULauncher updates the program
# folder from version 100 to 101 and starts KeLauncher on the demo site.
#
# With a display the client is yours; the run ends when the client's last program ends. Without
# one (or with KESU_DEMO_TOUR=1) it runs under Xvfb and takes the demo tour by itself: update,
# site, sign-in (demo / kesu-demo), install, patch to version 3, play, repair and uninstall. Each
# step's screenshot goes to build/demo/; the service's request log is build/demo/requests.log.
# Every process the run started is ended when it ends or is killed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

root=$(pwd)
bin=$root/build/bin
prog=$root/build/KESU
data=$root/build/demo-data
out=$root/build/demo
port=${KESU_DEMO_PORT:-8765}
base=http://127.0.0.1:$port
account=demo
password=kesu-demo
tour=${KESU_DEMO_TOUR:-}
[ -z "${DISPLAY:-}" ] && tour=1

rm -rf "$out"
mkdir -p "$out/home" "$out/games"
export XDG_CONFIG_HOME=$out/home
unset XDG_RUNTIME_DIR

pids=()
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
  done
  for p in "${pids[@]}"; do
    wait "$p" 2>/dev/null || true
  done
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Waits (at most $1 seconds) until the command after it succeeds.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.25
  done
}
logged() { grep -q "$1" "$out/requests.log" 2>/dev/null; }
# Waits like wait_for, but gives up as soon as no client program runs any more.
client_alive() { [ -n "$(cat "/proc/$reaper/task/$reaper/children" 2>/dev/null)" ]; }
wait_client() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    client_alive || return 1
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.25
  done
}
launcher_version() { [ "$("$bin/kesutool" reg get HKCU 'SOFTWARE\Tesmar\Kelauncher' VERSION 2>/dev/null)" = "$1" ]; }
step=0
shot() {
  step=$((step + 1))
  local file
  file=$(printf '%s/%02d-%s.png' "$out" "$step" "$1")
  if [ -n "${DISPLAY:-}" ] && [ -x "$bin/kesushot" ] && "$bin/kesushot" "$file" 2>/dev/null; then
    echo "  screenshot $file"
  fi
}
say() { echo "== $*"; }

say "demo service on $base"
tour_flag=()
[ -n "$tour" ] && tour_flag=(--tour)
# Every process is started under the reaper (tools/demo/reaper.py): it ends what it started when
# this script ends, also when the script itself is killed.
# The interpreter itself (not a wrapper script), so a reaper's process id is the reaper's from the start.
python=$(python3 -c 'import sys; print(sys.executable)')
reap() { exec "$python" tools/demo/reaper.py "$@"; }
reap "$bin/kesudemo" "$data" --port "$port" --log "$out/requests.log" --url-file "$out/url" "${tour_flag[@]}" &
pids+=($!)
wait_for 15 test -s "$out/url" || { echo "the demo service did not start (is port $port free?)"; exit 1; }

# The program folder points at the service; the launcher's key says version 100 is installed.
sed "s#{{BASE}}#$base#g" "$data/deployment.json" >"$prog/deployment.json"
"$bin/kesutool" reg set HKCU 'SOFTWARE\Tesmar\Kelauncher' PATH string "$prog/"
"$bin/kesutool" reg set HKCU 'SOFTWARE\Tesmar\Kelauncher' FILENAME string KESUStart
"$bin/kesutool" reg set HKCU 'SOFTWARE\Tesmar\Kelauncher' VERSION dword 100

if [ -z "$tour" ]; then
  say "starting the client (KESUStart); sign in with $account / $password"
  reap --until-empty "$prog/KESUStart" &
  pids+=($!)
  wait "${pids[-1]}" || true
  say "the service's requests: $out/requests.log"
  exit 0
fi

if [ -z "${DISPLAY:-}" ]; then
  reap Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$out/display" >/dev/null 2>&1 &
  pids+=($!)
  wait_for 15 test -s "$out/display" || { echo "Xvfb did not start"; exit 1; }
  export DISPLAY=:$(head -n 1 "$out/display")
  say "virtual display $DISPLAY"
fi
export QT_QPA_PLATFORM=xcb
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

game_folder() { "$bin/kesutool" reg get HKCU 'SOFTWARE\Tesmar\KSG03' PATH 2>/dev/null; }
played() { test -s "$(game_folder)launch.log"; }
window() { command -v xdotool >/dev/null && xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }

say "tour: KESUStart opens KESULauncher, which updates the program folder to version 101"
reap "$prog/KESUStart" &
pids+=($!)
reaper=${pids[-1]}
wait_for 10 client_alive || true
wait_client 20 window KESULauncher && shot bootstrapper
if wait_client 60 launcher_version 101; then
  echo "  launcher version 101 installed: $(ls "$prog" | grep -c demo_release_101) new release file, notes in Internal/"
  shot updated
else
  echo "  (no update seen: KESULauncher did not bring version 101)"
fi

say "tour: KeLauncher opens the demo site"
if ! client_alive; then
  echo "  (KESULauncher started no KeLauncher: starting it directly)"
  reap "$prog/KeLauncher" KESU_Starter &
  pids+=($!)
  reaper=${pids[-1]}
  wait_for 10 client_alive || true
fi
if wait_client 90 logged '"path":"/demo/event","query":"name=kesuSitInitFinish"'; then
  shot site
  say "tour: sign-in through the dialog as $account"
  if wait_for 20 logged 'name=tour-signin'; then
    sleep 1
    shot signin-dialog
    xdotool type --delay 30 "$account" && xdotool key Tab && xdotool type --delay 30 "$password" &&
      xdotool key Return || true
  fi
  if wait_for 30 logged '"path":"/api/v1/kelauncher/login_check"'; then
    wait_for 10 logged 'name=tour-game' && sleep 2 && shot signed-in
  fi
  say "tour: install Harbor Lights (the launcher patches it to version 3)"
  if wait_for 30 logged 'name=tour-install'; then
    sleep 2
    shot install-folder
    xdotool key Return || true
    wait_for 60 logged '"path":"/games/KSG03/install/files/KSG03_setup.exe"' && shot installing
    wait_for 120 logged 'name=tour-play' && shot patched
    wait_for 30 played && shot playing
  fi
else
  echo "  (the launcher's window with the site did not come up; the engine steps run from the command line)"
  shot desktop
fi

# The engine steps the window did not take, from the command line against the same service,
# registry and program folder.
game() { "$bin/kesutool" game "$1" "$prog" KSG03 --yes --into "$out/games" "${@:2}"; }
if [ -z "$(game_folder)" ]; then
  say "tour: install Harbor Lights from the command line (then its patch from version 1 to 3)"
  game install
fi
folder=$(game_folder)
if ! played; then
  say "tour: play Harbor Lights from the command line, signed in as $account"
  KESU_PASSWORD=$password game start --user "$account"
fi
say "tour: damage data/music.pak and repair the game"
printf 'damaged' >"$folder/data/music.pak"
game restore
cmp -s "$folder/data/music.pak" "$data/expected/KSG03/data/music.pak" && echo "  data/music.pak is whole again"
shot repaired
say "tour: uninstall Harbor Lights"
game uninstall
shot uninstalled

kill -TERM "$reaper" 2>/dev/null || true
say "screenshots in $out:"
ls "$out"/*.png 2>/dev/null || echo "  (none)"
say "what the demo service recorded ($out/requests.log):"
python3 - "$out/requests.log" <<'EOF'
import collections, json, sys
counts = collections.Counter()
for line in open(sys.argv[1]):
    r = json.loads(line)
    path = r["path"]
    for prefix in ("/games/", "/patch/", "/assets/", "/account/"):
        if path.startswith(prefix):
            path = prefix + "..." if prefix != "/games/" else "/".join(path.split("/")[:4]) + "/..."
    if path == "/demo/event":
        path += "?" + r["query"]
    counts[(r["method"], path)] += 1
for (method, path), n in sorted(counts.items(), key=lambda kv: kv[0][1]):
    print(f"  {n:4d}  {method:4s} {path}")
EOF
