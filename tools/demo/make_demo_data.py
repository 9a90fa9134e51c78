#!/usr/bin/env python3
"""Generates the demo service's data folder (tools/demo/DemoService.h) at build time.

    make_demo_data.py --out DIR --kesutool PATH --setup PATH --catalog gameinfo.json

Writes DIR/service.json, DIR/deployment.json (a program folder's settings file with "{{BASE}}"
for the service's address), DIR/keys/ (the demo publisher key pair) and DIR/www/: the demo site,
the server configuration and white-IP documents, the launcher's version 101 for the bootstrapper,
and per demo game the install manifest with a signed installer, versions 2 and 3 as LZMA files,
BSDIFF40 and VCDIFF deltas (one made against a wrong base, so the client takes the whole-file
fallback), the whole files of the newest version and the restore list. DIR/expected/<CODE>/ holds
each game's files as they are after every patch (for byte-for-byte checks).

The packed files are made with our own `kesutool lzma pack` and `kesutool inf write`, the deltas
with Debian's bsdiff and xdelta3, the signature with openssl. Everything is deterministic except
the key pair, which is made once per data folder. Release 101 of the launcher also brings the demo
games' tile icons (Icon/<CODE>.png), drawn here.
"""
import argparse
import hashlib
import html
import itertools
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

# 2026-01-01T00:00:00Z as a FILETIME (100 ns units since 1601), the last-write time of patched files.
FILETIME = (1767225600 + 11644473600) * 10_000_000
FT_HIGH, FT_LOW = FILETIME >> 32, FILETIME & 0xFFFFFFFF

DEMO_ACCOUNT = {"id": "demo", "password": "kesu-demo", "nickname": "Demo Player"}
PLATFORM_KEY = "KESU-DEMO-PLATFORM-KEY-25"  # 25 characters
WEBHOOK_KEY = "0d3e5f1a-2b4c-4d6e-8f90-a1b2c3d4e5f6"
MAINTENANCE = ["KSG05"]
LAUNCHER_VERSION = 101


def run(*args, **kw):
    subprocess.run([str(a) for a in args], check=True, **kw)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(data, (bytes, bytearray)) else "w"
    with open(path, mode) as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Tools:
    def __init__(self, kesutool, work):
        self.kesutool = kesutool
        self.work = work
        self.counter = itertools.count(1)  # next() is atomic: the tools may run on several threads

    def _tmp(self, name):
        return os.path.join(self.work, f"{next(self.counter)}_{name}")

    def lzma(self, data):
        src, dst = self._tmp("in"), self._tmp("out.lzma")
        write(src, data)
        run(self.kesutool, "lzma", "pack", src, dst, stdout=subprocess.DEVNULL)
        return read(dst)

    def bsdiff(self, old, new):
        o, n, p = self._tmp("old"), self._tmp("new"), self._tmp("patch")
        write(o, old)
        write(n, new)
        run("bsdiff", o, n, p)
        return read(p)

    def xdelta(self, old, new, secondary="none"):
        o, n, p = self._tmp("old"), self._tmp("new"), self._tmp("patch")
        write(o, old)
        write(n, new)
        run("xdelta3", "-e", "-f", "-S", secondary, "-s", o, n, p)
        return read(p)


# ---- demo games --------------------------------------------------------------------------------

def pak(rng, size, label):
    """A game data file: text-like records (compresses and diffs like real data)."""
    words = [f"{label}_{w}" for w in ("tile", "mesh", "sound", "quest", "npc", "item", "light", "path")]
    out = bytearray()
    i = 0
    while len(out) < size:
        out += f"{i:08d} {rng.choice(words)} {rng.randrange(1 << 30):010d} {rng.random():.6f}\n".encode()
        i += 1
    return bytes(out[:size])


def edit(rng, data, edits, grow=0):
    """`data` with `edits` regions rewritten in place and `grow` bytes appended."""
    out = bytearray(data)
    for _ in range(edits):
        at = rng.randrange(max(1, len(out) - 64))
        chunk = f"<patched {rng.randrange(1 << 20):06x}>".encode()
        out[at:at + len(chunk)] = chunk
    out += pak(rng, grow, "added") if grow else b""
    return bytes(out)


def game_script(name, code, version):
    return f"""#!/bin/sh
# {name}, demo game of the KESU demo service (program of version {version}): records its start
# with the game's installed version and its arguments in launch.log beside it, and exits.
here=$(cd "$(dirname "$0")" && pwd)
version=$(sed -n 's/^version=//p' "$here/PatchInfo/Patch.ini" | tr -d '\\r')
echo "{name} (version $version) started with: $*"
printf '%s version=%s args=%s\\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$version" "$*" >> "$here/launch.log"
""".encode()


def patch_ini(version):
    return f"[patch]\r\nversion={version}\r\n".encode()


def game_versions(game, rng):
    """{version: {path: bytes}} of one demo game (paths with "/")."""
    code, name, exe = game["serviceCode"], game["displayName"], game["live"]["executableFileName"]
    v1 = {
        exe: game_script(name, code, 1),
        "PatchInfo/Patch.ini": patch_ini(1),
        "data/world.pak": pak(rng, 900_000, "world"),
        "data/music.pak": pak(rng, 400_000, "music"),
        "data/ui.pak": pak(rng, 200_000, "ui"),
        "readme.txt": f"{name}\r\nA demo game of the KESU demo service.\r\n".encode(),
    }
    v2 = dict(v1)
    v2[exe] = game_script(name, code, 2)
    v2["PatchInfo/Patch.ini"] = patch_ini(2)
    v2["data/world.pak"] = edit(rng, v1["data/world.pak"], 40, 20_000)
    v2["data/music.pak"] = edit(rng, v1["data/music.pak"], 25)
    v2["data/maps/harbor.map"] = pak(rng, 120_000, "map")
    v3 = dict(v2)
    v3["PatchInfo/Patch.ini"] = patch_ini(3)
    v3["data/world.pak"] = edit(rng, v2["data/world.pak"], 30, 5_000)
    v3["data/music.pak"] = edit(rng, v2["data/music.pak"], 10)
    v3["data/ui.pak"] = edit(rng, v2["data/ui.pak"], 15)
    v3["readme.txt"] = v1["readme.txt"] + b"Version 3: new harbor map, new music.\r\n"
    return {1: v1, 2: v2, 3: v3}


def list_line(remote, path, packed, version):
    return "\t".join([remote, path.replace("/", "\\"), str(len(packed)), str(FT_HIGH), str(FT_LOW), str(version)])


def remote_name(path, suffix=""):
    return path.replace("/", "_") + suffix + ".lzma"


def make_patches(tools, cdn, versions, rng, exe):
    """Version lists 2 and 3 with every kind of patch file."""
    v1, v2, v3 = versions[1], versions[2], versions[3]
    plans = {
        2: [  # (kind, path, content)
            ("whole", exe, v2[exe]),
            ("whole", "PatchInfo/Patch.ini", v2["PatchInfo/Patch.ini"]),
            ("bsdiff", "data/world.pak", tools.bsdiff(v1["data/world.pak"], v2["data/world.pak"])),
            ("vcdiff", "data/music.pak", tools.xdelta(v1["data/music.pak"], v2["data/music.pak"])),
            ("whole", "data/maps/harbor.map", v2["data/maps/harbor.map"]),
        ],
        3: [
            ("whole", "PatchInfo/Patch.ini", v3["PatchInfo/Patch.ini"]),
            ("vcdiff", "data/world.pak",
             tools.xdelta(v2["data/world.pak"], v3["data/world.pak"], secondary="lzma")),
            ("bsdiff", "data/music.pak", tools.bsdiff(v2["data/music.pak"], v3["data/music.pak"])),
            # Made against a base the player does not have: the client's merge fails (target
            # checksum) and it fetches the whole file from the game's file address instead.
            ("vcdiff", "data/ui.pak", tools.xdelta(edit(rng, v2["data/ui.pak"], 60), v3["data/ui.pak"])),
            ("whole", "readme.txt", v3["readme.txt"]),
        ],
    }
    for version, plan in plans.items():
        lines = []
        for kind, path, content in plan:
            ext = {"whole": "", "bsdiff": ".diff", "vcdiff": ".diff2"}[kind]
            remote = remote_name(path, ext)
            packed = tools.lzma(content)
            write(os.path.join(cdn, "patch", str(version), remote), packed)
            lines.append(list_line(remote, path + ext, packed, version))
        write(os.path.join(cdn, "patch", str(version), f"{version}.lst"), "\r\n".join(lines) + "\r\n")
    # Versions after "[versionend]" never count.
    write(os.path.join(cdn, "patch", "PatchVersion.txt"), "[useropen]\r\n1\r\n2\r\n3\r\n[versionend]\r\n9\r\n")


def restore_info(files):
    out = bytearray(struct.pack("<i", len(files)))
    for path, data in sorted(files.items()):
        name = path.replace("/", "\\").encode()
        out += struct.pack("<i", len(name)) + name + hashlib.md5(data).digest() + struct.pack("<q", len(data))
    return bytes(out)


def sign(data_path, key, sig_path):
    run("openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", data_path, "-out", sig_path)


def make_game(tools, out, game, setup, private_key, seed):
    code = game["serviceCode"]
    mode = game["live"]
    rng = random.Random(seed)
    versions = game_versions(game, rng)
    cdn = os.path.join(out, "www", "games", code)
    # Install: the version-1 files, the installer (signed) and its uninstaller twin.
    files = os.path.join(cdn, "install", "files")
    for path, data in versions[1].items():
        write(os.path.join(files, path), data)
    installer = f"{code}_setup.exe"
    shutil.copyfile(setup, os.path.join(files, installer))
    shutil.copyfile(setup, os.path.join(files, mode["uninstallerFileName"]))
    sign(os.path.join(files, installer), private_key, os.path.join(files, installer + ".sig"))
    write(os.path.join(files, "setup.ini"),
          f"protocol={mode['protocolKey']}\nexecutable={mode['executableFileName']}\n"
          f"uninstaller={mode['uninstallerFileName']}\n")
    names = sorted(os.path.relpath(os.path.join(d, f), files).replace(os.sep, "/")
                   for d, _, fs in os.walk(files) for f in fs)
    # The installer last, after everything it needs.
    names.sort(key=lambda n: (n.endswith(".exe"), n))
    file_list = [{"Name": n, "Size": os.path.getsize(os.path.join(files, n))} for n in names]
    manifest = {"Version": 1, "TotalCount": len(file_list), "TotalSize": sum(f["Size"] for f in file_list),
                "URL": "{{BASE}}/games/%s/install/files" % code, "FileList": file_list}
    write(os.path.join(out, "www", mode["installUrl"].split("127.0.0.1:8765/", 1)[1]), json.dumps(manifest, indent=1))
    make_patches(tools, cdn, versions, rng, mode["executableFileName"])
    newest = versions[3]
    for path, data in newest.items():
        write(os.path.join(cdn, "files", path), data)          # whole-file fallback
        write(os.path.join(cdn, "restore", path), data)        # restore downloads
        write(os.path.join(out, "expected", code, path), data)  # what a patched folder holds
    write(os.path.join(cdn, "restore", "RestoreInfo.inf"), restore_info(newest))
    return versions


# ---- game icons ---------------------------------------------------------------------------------
# A game tile shows "Icon/<service code>.png" of the program folder: 40 x 40 RGB, magenta (FF00FF)
# shown as transparent. The demo's icons are flat badges in the game's colour with a light sign,
# delivered with the launcher's release 101.

ICON_SIZE = 40
ICON_KEY = (255, 0, 255)
ICON_INK = (244, 244, 248)


def hex_rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def mix(a, b, share):
    return tuple(round(x * (1 - share) + y * share) for x, y in zip(a, b))


def inside_polygon(x, y, points):
    hit = False
    for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            hit = not hit
    return hit


def inside(shape, x, y):
    if shape[0] == "circle":
        _, cx, cy, r = shape
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside_polygon(x, y, shape[1])


def star(cx, cy, outer, inner):
    return [(cx + (outer if i % 2 == 0 else inner) * math.cos(math.radians(-90 + 36 * i)),
             cy + (outer if i % 2 == 0 else inner) * math.sin(math.radians(-90 + 36 * i))) for i in range(10)]


def icon_signs(back):
    """The layers (shape, colour) of each demo game's sign, painted in order on its badge."""
    beam = mix(back, ICON_INK, 0.45)
    return {
        "star": [(("poly", star(20, 21.5, 14, 5.8)), ICON_INK)],
        "lighthouse": [
            (("poly", [(25, 12), (37, 6), (37, 18)]), beam),
            (("poly", [(15, 12), (3, 6), (3, 18)]), beam),
            (("poly", [(14.5, 10.5), (25.5, 10.5), (20, 4.5)]), ICON_INK),
            (("poly", [(16.5, 10.5), (23.5, 10.5), (23.5, 15), (16.5, 15)]), ICON_INK),
            (("poly", [(18, 11.5), (22, 11.5), (22, 14), (18, 14)]), back),
            (("poly", [(17, 15.5), (23, 15.5), (25.2, 33), (14.8, 33)]), ICON_INK),
            (("poly", [(16.2, 21.5), (23.8, 21.5), (24.3, 25.5), (15.7, 25.5)]), back),
            (("poly", [(10, 33), (30, 33), (30, 36), (10, 36)]), ICON_INK),
        ],
        "flame": [
            (("circle", 20, 25.5, 10), ICON_INK),
            (("poly", [(10.6, 22.5), (29.4, 22.5), (20, 3.5)]), ICON_INK),
            (("circle", 20, 29, 4.8), back),
            (("poly", [(15.4, 27.5), (24.6, 27.5), (20, 16.5)]), back),
        ],
    }


def make_icon(colour, sign):
    """PNG bytes of a badge: a rounded square (hard edge against the key colour), the sign
    anti-aliased on it (4 x 4 samples a pixel)."""
    back = hex_rgb(colour)
    layers = icon_signs(back)[sign]
    n, radius, samples = ICON_SIZE, 7.0, 4
    rows = bytearray()
    for py in range(n):
        rows.append(0)
        for px in range(n):
            cx, cy = min(max(px + 0.5, radius), n - radius), min(max(py + 0.5, radius), n - radius)
            if (px + 0.5 - cx) ** 2 + (py + 0.5 - cy) ** 2 > radius * radius:
                rows += bytes(ICON_KEY)
                continue
            total = [0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    x, y = px + (sx + 0.5) / samples, py + (sy + 0.5) / samples
                    rgb = back
                    for shape, fill in layers:
                        if inside(shape, x, y):
                            rgb = fill
                    total = [t + c for t, c in zip(total, rgb)]
            rows += bytes(round(t / samples ** 2) for t in total)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", n, n, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


ICON_SIGNS = ["star", "lighthouse", "flame"]


def game_icons(catalog):
    """{"Icon/<code>.png": bytes} for the catalog's games, in the colours of their site cards."""
    return {f"Icon/{g['serviceCode']}.png": make_icon(ART[i % len(ART)], ICON_SIGNS[i % len(ICON_SIGNS)])
            for i, g in enumerate(catalog)}


# ---- launcher update (bootstrapper) -------------------------------------------------------------

def version_hash(files):
    out = bytearray(struct.pack("<i", len(files)))
    for name, data in files:
        n = name.replace("/", "\\").encode()
        out += struct.pack("<i", len(n)) + n + hashlib.md5(data).digest()
    return bytes(out)


def full_patch_info(files):
    out = bytearray(struct.pack("<i", len(files)))
    for name, url_path, data in files:
        n, u = name.replace("/", "\\").encode(), url_path.encode()
        out += struct.pack("<i", len(n)) + n + struct.pack("<i", len(u)) + u + hashlib.md5(data).digest()
    return bytes(out)


def make_launcher_update(out, catalog):
    base = os.path.join(out, "www", "patch")
    releases = {
        100: {"demo_release_100.txt": b"KESU demo launcher, release 100.\n"},
        101: {"demo_release_101.txt": b"KESU demo launcher, release 101: demo notes.\n",
              "Internal/demo_notes.txt": b"Release 101 of the demo launcher.\nDelivered by KESULauncher.\n",
              # Applied at the next start of the bootstrapper: release 100's file goes.
              "RemoveFiles.inf": b"[files]\ndemo_release_100.txt\n",
              **game_icons(catalog)},
    }
    everything = {}
    for version, files in releases.items():
        for name, data in files.items():
            write(os.path.join(base, str(version), name), data)
            everything[name] = (version, data)
        write(os.path.join(base, str(version), "download_info.txt"), "".join(n + "\n" for n in files))
    write(os.path.join(base, "VersionInfo.txt"), f"{LAUNCHER_VERSION}\n")
    write(os.path.join(base, "VersionHash.inf"), version_hash([(n, d) for n, (_, d) in sorted(everything.items())]))
    write(os.path.join(base, "FullPatchInfo.inf"),
          full_patch_info([(n, f"{v}/{n}", d) for n, (v, d) in sorted(everything.items()) if n != "RemoveFiles.inf"]))
    write(os.path.join(out, "expected", "launcher", "files.json"),
          json.dumps({n: hashlib.md5(d).hexdigest() for n, (_, d) in everything.items() if n != "RemoveFiles.inf"}))


# ---- configuration documents and deployment --------------------------------------------------------

SLOTS = ["api", "mypage", "otp", "purchase_history", "charge_history", "faq", "service_center", "login_google",
         "login_facebook", "login_apple", "sign_up", "find_id", "find_pw", "tesmar", "Notice"]


def server_info(prefix):
    pages = {"api": "/api/", "login_google": "/sns/google", "login_facebook": "/sns/facebook",
             "login_apple": "/sns/apple", "Notice": "/notice"}
    section = {k: "{{BASE}}" + prefix + pages.get(k, "/account/" + k.lower()) for k in SLOTS}
    return section


def make_documents(out):
    www = os.path.join(out, "www")
    write(os.path.join(www, "kelauncher", "serverinfo2.json"),
          json.dumps({"live": server_info(""), "stage": server_info("/stage")}, indent=1))
    # The demo client is not on the live list (maintenance applies to it); stage lets it through.
    write(os.path.join(www, "kelauncher", "whiteip.json"), json.dumps({"whiteip": [{"ip": "192.0.2.10"}]}))
    write(os.path.join(www, "stage", "kelauncher", "whiteip.json"),
          json.dumps({"whiteip": [{"ip": "127.0.0.1"}, {"ip": "192.0.2.10"}]}))


def make_deployment(out, public_key):
    settings = {
        "site_url": "{{BASE}}", "site_url_stage": "{{BASE}}/stage",
        "space_page_url": "{{BASE}}/space",
        "watch_server_url": "{{BASE}}/watch", "watch_server_url_stage": "{{BASE}}/stage/watch",
        "api_url": "{{BASE}}", "api_url_stage": "{{BASE}}",
        "auth_url": "{{BASE}}", "auth_url_stage": "{{BASE}}",
        "cdn_url": "{{BASE}}", "patch_url": "{{BASE}}/patch", "close_page_url": "{{BASE}}/close.html",
        "webhook_url": "{{BASE}}/webhook", "webhook_key": WEBHOOK_KEY,
        "platform_key": PLATFORM_KEY,
        "game_start_url": "{{BASE}}/game7", "game_start_url_stage": "{{BASE}}/game7",
        "game_start_otp_url": "{{BASE}}/game8", "game_start_otp_url_stage": "{{BASE}}/game8",
        "publisher_key": public_key,
        "dns_servers": "127.0.0.1",
    }
    write(os.path.join(out, "deployment.json"), json.dumps(settings, indent=1))
    write(os.path.join(out, "service.json"), json.dumps({
        "accounts": [DEMO_ACCOUNT], "platform_key": PLATFORM_KEY, "maintenance": MAINTENANCE, "closed": []},
        indent=1))


# ---- the demo site ------------------------------------------------------------------------------

SITE_TEXT = {
    "en": {"home": "Home", "all": "All games", "signin": "Sign in", "signout": "Sign out",
           "welcome": "Welcome to the KESU demo", "intro": "Every game below is served by the demo service on "
           "this machine: install it, patch it across versions, play it and uninstall it.",
           "Install": "Install", "Installing": "Installing…", "Patch": "Patch", "Patching": "Patching…",
           "Execute": "Play", "Uninstall": "Uninstall", "unsupported": "Not available in this launcher",
           "signedin": "Signed in", "signedout": "Not signed in", "version": "Newest version",
           "uninstallhint": "Uninstall from the game's options (the gear on its tile in the game list).",
           "maintenance": "Under maintenance", "details": "Details"},
    "de": {"home": "Start", "all": "Alle Spiele", "signin": "Anmelden", "signout": "Abmelden",
           "welcome": "Willkommen zur KESU-Demo", "intro": "Jedes Spiel hier liefert der Demo-Dienst auf "
           "diesem Rechner: installieren, über Versionen patchen, spielen und deinstallieren.",
           "Install": "Installieren", "Installing": "Wird installiert…", "Patch": "Patchen",
           "Patching": "Wird gepatcht…", "Execute": "Spielen", "Uninstall": "Deinstallieren",
           "unsupported": "In diesem Launcher nicht verfügbar", "signedin": "Angemeldet",
           "signedout": "Nicht angemeldet", "version": "Neueste Version",
           "uninstallhint": "Deinstallieren über die Optionen des Spiels (Zahnrad an seiner Kachel).",
           "maintenance": "Wartungsarbeiten", "details": "Details"},
}

SITE_CSS = """
* { box-sizing: border-box; }
body { margin: 0; font: 14px/1.45 "DejaVu Sans", Arial, sans-serif; background: #22222a; color: #e8e8ee; }
header { display: flex; align-items: center; gap: 18px; padding: 10px 22px; background: #131313;
         border-bottom: 1px solid #33333d; }
header .logo { font-weight: bold; letter-spacing: 2px; color: #0a96c8; font-size: 18px; }
header nav a { color: #c2bcbc; text-decoration: none; margin-right: 14px; }
header nav a:hover { color: #fff; }
header .spacer { flex: 1; }
header select { background: #2a2a33; color: #e8e8ee; border: 1px solid #44444f; padding: 3px 6px; }
#user { color: #9a9aa5; font-size: 12px; }
button { font: inherit; border: 0; border-radius: 3px; padding: 7px 16px; cursor: pointer;
         background: #0a96c8; color: #fff; }
button.secondary { background: #3a3a45; }
button:disabled { background: #44444f; color: #9a9aa5; cursor: default; }
main { padding: 22px; max-width: 980px; }
h1 { font-size: 22px; margin: 0 0 6px; }
p.lead { color: #b0b0bb; margin: 0 0 20px; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(200px, 1fr)); gap: 16px; }
.card { background: #2c2c36; border: 1px solid #383844; border-radius: 4px; overflow: hidden; }
.card .art { height: 96px; display: flex; align-items: flex-end; padding: 10px; font-weight: bold; font-size: 16px; }
.card .body { padding: 10px; display: flex; justify-content: space-between; align-items: center; }
.card a { color: #e8e8ee; text-decoration: none; }
.detail .art { height: 160px; border-radius: 4px; display: flex; align-items: flex-end; padding: 16px;
               font-size: 28px; font-weight: bold; margin-bottom: 16px; }
.actions { display: flex; gap: 10px; align-items: center; margin: 14px 0; }
#state { color: #9a9aa5; font-size: 12px; }
#hint { color: #d9a441; font-size: 12px; min-height: 16px; }
.tag { font-size: 11px; color: #d9a441; }
"""

SITE_JS = r"""
// The demo site's page functions: the launcher calls them (kesuLangChange, kesuLogin, kesuLogout,
// kEsuGameButtonChange, responsekEsuGameStatus, kesuGameDetailPage, result), and the page calls
// the launcher through `app` as the service's site does.
var TEXT = __TEXT__;
var GAMES = __GAMES__;
var site = { lang: localStorage.getItem('kesu-demo-lang') || 'en', user: null, states: {} };

function hasApp(name) { return typeof app === 'object' && app !== null && typeof app[name] === 'function'; }
function t(key) { return (TEXT[site.lang] || TEXT.en)[key] || key; }
function log(line) { if (window.console) console.log('[demo site] ' + line); }

function render() {
  document.querySelectorAll('[data-t]').forEach(function (el) { el.textContent = t(el.getAttribute('data-t')); });
  var lang = document.getElementById('lang');
  if (lang) lang.value = site.lang;
  var user = document.getElementById('user');
  if (user) user.textContent = site.user ? t('signedin') : t('signedout');
  var sign = document.getElementById('sign');
  if (sign) sign.textContent = site.user ? t('signout') : t('signin');
  document.querySelectorAll('[data-game]').forEach(function (el) { renderGame(el.getAttribute('data-game')); });
}

// One game's buttons follow the state word the launcher last pushed for it.
function renderGame(code) {
  var state = site.states[code] || 'Install';
  var main = document.getElementById('action-' + code);
  if (!main) return;
  var word = state === 'installing' ? 'Installing' : state;
  main.textContent = t(word === 'not supported' ? 'unsupported' : word);
  main.disabled = word === 'Installing' || word === 'Patching' || word === 'not supported';
  main.setAttribute('data-state', word);
  var un = document.getElementById('uninstall-' + code);
  if (un) un.style.display = (word === 'Execute' || word === 'Patch') ? '' : 'none';
  var st = document.getElementById('state');
  if (st) st.textContent = 'state: ' + word;
}

function gameAction(code) {
  var word = (document.getElementById('action-' + code) || {}).getAttribute
    ? document.getElementById('action-' + code).getAttribute('data-state') : 'Install';
  log('action ' + word + ' ' + code);
  if (word === 'Install' && hasApp('kEsuGameInstall')) app.kEsuGameInstall(code);
  else if (word === 'Patch' && hasApp('kEsuGamePatch')) app.kEsuGamePatch(code);
  else if (word === 'Execute' && hasApp('kEsuGameExecute')) app.kEsuGameExecute(code);
}

function gameUninstall(code) {
  if (hasApp('kEsuGameUnInstall')) { app.kEsuGameUnInstall(code); return; }
  var hint = document.getElementById('hint');
  if (hint) hint.textContent = t('uninstallhint');
}

function signInOut() {
  if (site.user) { if (hasApp('kesuRequestLogout')) app.kesuRequestLogout(); }
  else if (hasApp('kesuRequestLogin')) app.kesuRequestLogin();
}

function switchLanguage(code) {
  var lang = GAMES.languages[code];
  if (hasApp('kesuSiteLangChange')) app.kesuSiteLangChange(lang ? lang.locale : code, code);
  kesuLangChange(lang ? lang.locale : code, lang ? lang.name : code, code);
}

// ---- called by the launcher -------------------------------------------------------------------
function kesuLangChange(locale, name, code) {
  log('kesuLangChange ' + locale + ' ' + name + ' ' + code);
  beacon('kesuLangChange ' + locale + ' ' + name + ' ' + code);
  site.lang = TEXT[code] ? code : 'en';
  localStorage.setItem('kesu-demo-lang', site.lang);
  document.documentElement.lang = site.lang;
  render();
}
function kesuLogin(webToken, code) {
  log('kesuLogin ' + code);
  beacon('kesuLogin ' + code);
  site.user = { token: webToken, code: code };
  sessionStorage.setItem('kesu-demo-user', '1');
  render();
  tourOn();
}
function kesuLogout() {
  log('kesuLogout');
  beacon('kesuLogout');
  site.user = null;
  sessionStorage.removeItem('kesu-demo-user');
  render();
}
function kEsuGameButtonChange(code, state) {
  log('kEsuGameButtonChange ' + code + ' ' + state);
  beacon('kEsuGameButtonChange ' + code + ' ' + state);
  site.states[code] = state;
  renderGame(code);
  tourOn();
}
function responsekEsuGameStatus(state) {
  log('responsekEsuGameStatus ' + state);
  beacon('responsekEsuGameStatus ' + state);
  var page = document.body.getAttribute('data-page-game');
  if (page) { site.states[page] = state; renderGame(page); }
  tourOn();
}
function kesuGameDetailPage(code) {
  log('kesuGameDetailPage ' + code);
  beacon('kesuGameDetailPage ' + code);
  location.href = '/game/' + String(code).toLowerCase();
}
function result(ok) { log('result ' + ok); beacon('result ' + ok); }

// ---- events for the service's request log, and the demo tour ---------------------------------
function beacon(name) {
  try { navigator.sendBeacon('/demo/event?name=' + encodeURIComponent(name), ''); } catch (e) {}
}

// The tour (when the demo service runs with --tour): the page takes the steps a player would,
// each after the launcher answered the previous one, by pressing the page's own buttons: sign in,
// open a game's page, install it, patch it when the launcher asks for a patch, then play it. The
// step reached is kept for the tab (it survives the page changes) and each step is reported.
var TOUR_GAME = 'KSG03';
// Which step each state word of the tour game leads to, and from which steps. After Install the
// launcher patches by itself: the "Patch" it shows on the way leads nowhere, however long it
// stays on a slow machine.
var TOUR_MOVES = { Install: ['install', ['', 'signin', 'game']],
                   Patch: ['patch', ['', 'signin', 'game']],
                   Execute: ['play', ['', 'signin', 'game', 'install', 'patch']] };
function tourStep() { return sessionStorage.getItem('kesu-demo-tour') || ''; }
function setTourStep(step) { sessionStorage.setItem('kesu-demo-tour', step); beacon('tour-' + step); }
function press(id) { var b = document.getElementById(id); if (b && !b.disabled) b.click(); }
// The step due for what the page knows now ({step, action}), or null.
function tourNext() {
  var step = tourStep();
  var page = document.body.getAttribute('data-page-game');
  if (!site.user) {
    if (step === '' && site.ready && hasApp('kesuRequestLogin'))
      return { step: 'signin', action: function () { press('sign'); } };
    return null;
  }
  if (page !== TOUR_GAME) {
    if (step === '' || step === 'signin')
      return { step: 'game', action: function () { location.href = '/game/' + TOUR_GAME.toLowerCase(); } };
    return null;
  }
  var move = TOUR_MOVES[site.states[TOUR_GAME]];
  if (move && move[1].indexOf(step) >= 0)
    return { step: move[0], action: function () { press('action-' + TOUR_GAME); } };
  return null;
}
// A due step is taken a moment later, so a person can follow, and only if it is still due then.
function tourOn() {
  if (!site.tour || site.tourPending) return;
  var next = tourNext();
  if (!next) return;
  site.tourPending = true;
  setTimeout(function () {
    site.tourPending = false;
    var now = tourNext();
    if (now && now.step === next.step) {
      setTourStep(now.step);
      now.action();
    } else {
      tourOn();
    }
  }, 1500);
}

document.addEventListener('DOMContentLoaded', function () {
  if (sessionStorage.getItem('kesu-demo-user')) site.user = { token: '', code: 'kesu' };
  render();
  if (hasApp('kesuSitInitFinish')) {
    try {
      var ready = app.kesuSitInitFinish;
      app.kesuSitInitFinish = function () {
        site.ready = true;
        beacon('kesuSitInitFinish');
        var r = ready.apply(app, arguments);
        tourOn();
        return r;
      };
    } catch (e) {}
  }
  var page = document.body.getAttribute('data-page-game');
  if (page && hasApp('kEsuGameStatus')) app.kEsuGameStatus(page);
  fetch('/demo/tour').then(function (r) { return r.json(); }).then(function (t) {
    site.tour = !!t.tour;
    tourOn();
  }).catch(function () {});
});
// "painted": the loaded page has been drawn (the frame after the first one that follows the load).
window.addEventListener('load', function () {
  beacon('load');
  requestAnimationFrame(function () { requestAnimationFrame(function () { beacon('painted'); }); });
});
"""

ART = ["#3b5ba5", "#2e8b6e", "#a5583b", "#7a3ba5", "#a59a3b"]


def page(title, body, game=""):
    return f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>{html.escape(title)} - KESU demo</title>
<link rel="stylesheet" href="/assets/site.css"><script src="/assets/site.js"></script></head>
<body data-page-game="{game}">
<header><span class="logo">KESU</span>
<nav><a href="/home" data-t="home">Home</a><a href="/game/all_games" data-t="all">All games</a></nav>
<span class="spacer"></span><span id="user"></span>
<select id="lang" onchange="switchLanguage(this.value)"><option value="en">English</option><option value="de">Deutsch</option></select>
<button id="sign" class="secondary" onclick="signInOut()">Sign in</button></header>
<main>{body}</main></body></html>
"""


def card(i, game):
    code = game["serviceCode"]
    maint = '<span class="tag" data-t="maintenance"></span>' if code in MAINTENANCE else ""
    return (f'<div class="card"><a href="/game/{code.lower()}"><div class="art" style="background:{ART[i % len(ART)]}">'
            f'{html.escape(game["displayName"])}</div></a><div class="body"><span>{code} {maint}</span>'
            f'<a href="/game/{code.lower()}" data-t="details">Details</a></div></div>')


def make_site(out, catalog, languages):
    www = os.path.join(out, "www")
    games = {"languages": {l["code"]: {"locale": l["pageText1"], "name": l["pageText2"]} for l in languages}}
    js = SITE_JS.replace("__TEXT__", json.dumps(SITE_TEXT, ensure_ascii=False)).replace("__GAMES__", json.dumps(games))
    write(os.path.join(www, "assets", "site.js"), js)
    write(os.path.join(www, "assets", "site.css"), SITE_CSS)
    cards = "".join(card(i, g) for i, g in enumerate(catalog))
    write(os.path.join(www, "home.html"), page("Home", '<h1 data-t="welcome">Welcome</h1>'
                                                       '<p class="lead" data-t="intro"></p>'
                                                       f'<div class="grid">{cards}</div>'))
    write(os.path.join(www, "game", "all_games.html"),
          page("All games", f'<h1 data-t="all">All games</h1><div class="grid">{cards}</div>'))
    for i, g in enumerate(catalog):
        code = g["serviceCode"]
        maint = '<p class="tag" data-t="maintenance"></p>' if code in MAINTENANCE else ""
        body = (f'<div class="detail" data-game="{code}"><div class="art" style="background:{ART[i % len(ART)]}">'
                f'{html.escape(g["displayName"])}</div>{maint}'
                f'<div class="actions"><button id="action-{code}" data-state="Install" '
                f'onclick="gameAction(\'{code}\')">Install</button>'
                f'<button id="uninstall-{code}" class="secondary" style="display:none" '
                f'onclick="gameUninstall(\'{code}\')" data-t="Uninstall">Uninstall</button>'
                f'<span id="state"></span></div><div id="hint"></div>'
                f'<p>{html.escape(g["displayName"])}: <span data-t="version"></span> 3.</p></div>')
        write(os.path.join(www, "game", code.lower() + ".html"), page(g["displayName"], body, code))
    for slot in SLOTS:
        write(os.path.join(www, "account", slot.lower() + ".html"),
              page(slot, f"<h1>{html.escape(slot)}</h1><p class=\"lead\">A page of the demo account area.</p>"))
    write(os.path.join(www, "notice.html"), page("Notice", "<h1>Notice</h1><p class=\"lead\">No news.</p>"))
    write(os.path.join(www, "close.html"),
          "<!doctype html><html><body style=\"background:#22222a;color:#eee;font-family:sans-serif\">"
          "<p>You can close this window and return to the launcher.</p><script>window.close()</script></body></html>")


# ---- main ---------------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--kesutool", required=True)
    ap.add_argument("--setup", required=True, help="the DemoSetup program")
    ap.add_argument("--catalog", required=True, help="gameinfo.json of the staged catalog")
    ap.add_argument("--languages", required=True, help="langinfo.json of the staged language list")
    a = ap.parse_args()

    out = os.path.abspath(a.out)
    keys = os.path.join(out, "keys")
    private_key = os.path.join(keys, "publisher.pem")
    if not os.path.exists(private_key):
        os.makedirs(keys, exist_ok=True)
        run("openssl", "genpkey", "-algorithm", "ed25519", "-out", private_key)
        run("openssl", "pkey", "-in", private_key, "-pubout", "-out", os.path.join(keys, "publisher.pub.pem"))
    for sub in ("www", "expected"):
        shutil.rmtree(os.path.join(out, sub), ignore_errors=True)
    with open(a.catalog) as f:
        catalog = json.load(f)
    with open(a.languages) as f:
        languages = json.load(f)
    with tempfile.TemporaryDirectory() as work:
        tools = Tools(os.path.abspath(a.kesutool), work)
        for i, game in enumerate(catalog):
            make_game(tools, out, game, a.setup, private_key, seed=1000 + game["gameIndex"])
    make_launcher_update(out, catalog)
    make_documents(out)
    make_site(out, catalog, languages)
    with open(os.path.join(keys, "publisher.pub.pem")) as f:
        make_deployment(out, f.read())
    print(f"demo data in {out}")


if __name__ == "__main__":
    sys.exit(main())
