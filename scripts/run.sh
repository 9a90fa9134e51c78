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
# one (or with KESU_DEMO_TOUR=1) it runs under Xvfb and takes the demo tour by itself, in the
# client's windows: the update, the site, sign-in (demo / kesu-demo), install, patch to version 3
# and play by the site's buttons (the site's tour mode presses them), repair and uninstall in the
# game tile's Options; the client's dialogs are answered with input events. Each step's
# screenshot goes to build/demo/; the service's request log is build/demo/requests.log.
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
# The demo's registry, settings, caches and default install folder stay in build/demo/home.
export XDG_CONFIG_HOME=$out/home HOME=$out/home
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

# Every step waits for something it can see (a window, a file, a request or page event in the
# service's log), looking again every quarter second, at most the given seconds: bounds generous
# enough for a machine that builds beside the tour; none waits for a time to be long enough.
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
# shot NAME [--painted SECONDS]: the screen into the next numbered PNG (see kesushot).
shot() {
  step=$((step + 1))
  local file
  file=$(printf '%s/%02d-%s.png' "$out" "$step" "$1")
  if [ -n "${DISPLAY:-}" ] && [ -x "$bin/kesushot" ] && "$bin/kesushot" "$file" "${@:2}" 2>/dev/null; then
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
# In the tour, the service holds the update's last file until KESULauncher's window, shown only
# while it updates, is in a screenshot (released with POST /demo/release).
held=/patch/101/demo_release_101.txt
[ -n "$tour" ] && tour_flag+=(--hold "$held")
reap "$bin/kesudemo" "$data" --port "$port" --log "$out/requests.log" --url-file "$out/url" "${tour_flag[@]}" &
pids+=($!)
wait_for 60 test -s "$out/url" || { echo "the demo service did not start (is port $port free?)"; exit 1; }

# The program folder points at the service (its settings and the game catalog's addresses, which
# name the default port); the launcher's key says version 100 is installed.
sed "s#{{BASE}}#$base#g" "$data/deployment.json" >"$prog/deployment.json"
sed "s#http://127.0.0.1:8765#$base#g" resources/data/gameinfo.json >"$out/gameinfo.json"
"$bin/kesutool" inf write gameinfo "$out/gameinfo.json" "$prog/Info/gl_gameinfo.inf" >/dev/null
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
  wait_for 60 test -s "$out/display" || { echo "Xvfb did not start"; exit 1; }
  export DISPLAY=:$(head -n 1 "$out/display")
  say "virtual display $DISPLAY"
fi
export QT_QPA_PLATFORM=xcb
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

# The client's windows and controls, pressed with input events (tools/demo/clientui.py).
ui() { "$python" tools/demo/clientui.py "$@"; }
release() { bash tools/demo/release.sh "$base" "$1" 2>/dev/null || echo "  (the service did not release $1)"; }

say "tour: KESUStart opens KESULauncher, which updates the program folder to version 101"
reap "$prog/KESUStart" &
pids+=($!)
reaper=${pids[-1]}
wait_for 60 client_alive || true
# KESULauncher asked for the held file: its window shows the update until the file comes.
if wait_client 180 logged "\"path\":\"$held\"" && wait_client 120 ui wait bootstrapper 0; then
  shot bootstrapper --painted 120
else
  echo "  (KESULauncher's window was not seen)"
fi
release "$held"
if wait_client 180 launcher_version 101; then
  echo "  launcher version 101 installed: $(ls "$prog" | grep -c demo_release_101) new release file," \
    "notes in Internal/, $(ls "$prog/Icon" | grep -c KSG) game icons in Icon/"
else
  echo "  (no update seen: KESULauncher did not bring version 101)"
fi

game_folder() { "$bin/kesutool" reg get HKCU 'SOFTWARE\Tesmar\KSG03' PATH 2>/dev/null; }
played() { test -s "$(game_folder)launch.log"; }
# Every file of the game's newest version in the game folder, byte for byte.
newest_files() {
  local f
  while read -r f; do
    cmp -s "$data/expected/KSG03/$f" "$folder/$f" || return 1
  done < <(cd "$data/expected/KSG03" && find . -type f)
}
installed() { [ -n "$(game_folder)" ]; }
uninstalled() { ! installed && [ ! -e "$folder" ]; }
count() { grep -c "$1" "$out/requests.log" 2>/dev/null || true; }
more_than() { [ "$(count "$1")" -gt "$2" ]; }

# The steps after the update, each waiting (bounded) for what the client shows or the service
# records; the first one that does not come ends the tour.
tour() {
  say "tour: KeLauncher opens the demo site"
  if ! client_alive; then
    echo "  (KESULauncher started no KeLauncher: starting it directly)"
    reap "$prog/KeLauncher" KESU_Starter &
    pids+=($!)
    reaper=${pids[-1]}
    wait_for 60 client_alive || true
  fi
  wait_client 300 logged 'name=kesuSitInitFinish' || { echo "  the site did not come up"; return 1; }
  wait_client 120 logged 'name=painted' && shot site

  say "tour: the site's Sign in button opens the sign-in dialog; $account signs in"
  wait_client 120 ui wait signin 0 || { echo "  no sign-in dialog"; return 1; }
  shot signin-dialog
  ui click signin-id && ui type --in signin "$account" && ui key --in signin Return &&
    ui type --in signin "$password" && ui key --in signin Return || { echo "  the sign-in dialog went"; return 1; }
  wait_client 180 logged 'name=kesuLogin' ||
    { echo "  the sign-in did not reach the site ($(count /kelauncher/login_check) sign-in checks reached the service)"; return 1; }
  wait_client 180 logged 'name=tour-install' || { echo "  the site did not press Install"; return 1; }
  shot signed-in

  say "tour: Install of Harbor Lights: the install folder browser, the installer, the patch from version 1 to 3"
  wait_client 120 ui wait folders 0 || { echo "  no install folder browser"; return 1; }
  shot install-folder
  ui key --in folders Return || { echo "  the install folder browser went"; return 1; }
  wait_client 180 logged '"path":"/games/KSG03/install/files/KSG03_setup.exe"' || { echo "  no install"; return 1; }
  shot installing
  wait_client 300 logged '"path":"/games/KSG03/patch/3/3.lst"' || { echo "  no patch to version 3"; return 1; }
  wait_client 300 logged 'name=kEsuGameButtonChange%20KSG03%20Execute' || { echo "  the patch did not end"; return 1; }
  folder=$(game_folder)
  echo "  installed in $folder: $(sed -n 's/^version=//p' "$folder/PatchInfo/Patch.ini" | tr -d '\r') is the game's version"
  newest_files && echo "  every file of the game as in version 3"
  shot patched

  say "tour: the site's Play button starts Harbor Lights"
  wait_client 180 played || { echo "  the game did not start"; return 1; }
  echo "  the game wrote: $(tail -n 1 "$folder/launch.log")"
  shot playing

  say "tour: data/music.pak damaged; Options of the game's tile, Repair"
  printf 'damaged' >"$folder/data/music.pak"
  # The tile is shut since the install: a click on its name opens it, and the launcher shows the
  # game's page (the page's event says so); then its Options button is there.
  local opened
  opened=$(count 'name=kesuGameDetailPage%20KSG03')
  ui click tile || { echo "  no main window"; return 1; }
  wait_client 120 more_than 'name=kesuGameDetailPage%20KSG03' "$opened" || { echo "  the game's tile did not open"; return 1; }
  ui click tile-options && wait_client 120 ui wait options 0 || { echo "  no options dialog"; return 1; }
  shot options
  ui click repair
  wait_client 300 ui wait notice 0 || { echo "  the repair did not end"; return 1; }
  cmp -s "$folder/data/music.pak" "$data/expected/KSG03/data/music.pak" && echo "  data/music.pak is whole again"
  shot repaired
  ui click ok && wait_client 120 ui gone notice 0 || { echo "  the repair's message stayed"; return 1; }

  say "tour: Uninstall in the game's options; the site shows Install again"
  local shown
  shown=$(count 'name=responsekEsuGameStatus%20Install')
  ui click uninstall
  wait_client 180 uninstalled || { echo "  the game was not uninstalled"; return 1; }
  echo "  $folder is gone"
  # The options dialog ends with the uninstall; until it has, it keeps the main window's clicks.
  wait_client 120 ui gone options 0 || { echo "  the options dialog stayed"; return 1; }
  ui click reload
  wait_client 180 more_than 'name=responsekEsuGameStatus%20Install' "$shown" || { echo "  the site did not show Install"; return 1; }
  shot uninstalled
}

folder=
status=0
tour || status=1
kill -TERM "$reaper" 2>/dev/null || true
[ "$status" = 0 ] && say "the tour is complete" || say "the tour stopped early"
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
exit "$status"
