#!/usr/bin/env python3
"""Demo data for the whole-game benchmarks (bench/game_patch.sh, bench/game_install.sh).

    game_bench_data.py patch|install --out DIR --kesutool PATH --setup PATH --catalog gameinfo.json
                       [--mib N] [--files N]

patch: game KSG03 with N files (default 200) of N MiB in all (default 1024) and its program at
version 1 in DIR/game-v1, and version 2 on the CDN: a quarter of the files unchanged, a quarter
whole LZMA files, a quarter BSDIFF40 and a quarter VCDIFF deltas (LZMA-packed). DIR/expected holds version 2,
DIR/steps.txt the reference tools' work per list line ("kind remote path").
install: game KSG03's install manifest of N files (default 20) of N MiB in all (default 200) and
its signed installer; no patch is due afterwards.
Both write DIR/service.json, DIR/deployment.json and DIR/www as the demo data does.
"""
import argparse
import concurrent.futures
import json
import os
import random
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "demo"))
import make_demo_data as demo  # noqa: E402

CODE = "KSG03"


TEXT = demo.pak(random.Random(3), 1 << 20, "bench")


def content(rng, size):
    """Game data: half incompressible, half text-like records (as packed assets and tables are),
    the records taken in 4 KiB runs from one table at random places."""
    half = size // 2
    runs = []
    for _ in range((size - half) // 4096 + 1):
        at = rng.randrange(len(TEXT) - 4096)
        runs.append(TEXT[at:at + 4096])
    return rng.randbytes(half) + b"".join(runs)[:size - half]


def changed(rng, data):
    return demo.edit(rng, data, 20, 64 * 1024)


def make_patch(a, catalog, tools):
    rng = random.Random(7)
    game = os.path.join(a.out, "game-v1")
    record = next(g for g in catalog if g["serviceCode"] == CODE)
    cdn = os.path.join(a.out, "www", "games", CODE, "patch")
    size = a.mib * 1024 * 1024 // a.files
    jobs = []
    for i in range(a.files):
        path = f"data/pack{i // 50:02d}/file{i:03d}.pak"
        old = content(rng, size)
        demo.write(os.path.join(game, path), old)
        kind = ("same", "whole", "bsdiff", "vcdiff")[i % 4]
        new = old if kind == "same" else (content(rng, size) if kind == "whole" else changed(rng, old))
        demo.write(os.path.join(a.out, "expected", path), new)
        if kind != "same":
            jobs.append((kind, path, old, new))
    demo.write(os.path.join(game, "PatchInfo", "Patch.ini"), demo.patch_ini(1))
    # The game's program: without it the game counts as not installed (its key is dropped).
    demo.write(os.path.join(game, record["live"]["executableFileName"]),
               demo.game_script(record["displayName"], CODE, 1))

    def pack(job):
        kind, path, old, new = job
        if kind == "whole":
            body = new
        elif kind == "bsdiff":
            body = tools.bsdiff(old, new)
        else:
            body = tools.xdelta(old, new)
        ext = {"whole": "", "bsdiff": ".diff", "vcdiff": ".diff2"}[kind]
        remote = demo.remote_name(path, ext)
        packed = tools.lzma(body)
        demo.write(os.path.join(cdn, "2", remote), packed)
        return kind, remote, path, demo.list_line(remote, path + ext, packed, 2)

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        done = list(pool.map(pack, jobs))
    demo.write(os.path.join(cdn, "2", "2.lst"), "\r\n".join(line for *_, line in done) + "\r\n")
    demo.write(os.path.join(cdn, "PatchVersion.txt"), "1\r\n2\r\n")
    demo.write(os.path.join(a.out, "steps.txt"), "".join(f"{k} {r} {p}\n" for k, r, p, _ in done))


def make_install(a, catalog, private_key):
    rng = random.Random(11)
    files = os.path.join(a.out, "www", "games", CODE, "install", "files")
    size = a.mib * 1024 * 1024 // a.files
    game = next(g for g in catalog if g["serviceCode"] == CODE)
    mode = game["live"]
    names = []
    for i in range(a.files - 6):
        name = f"data/file{i:02d}.pak"
        demo.write(os.path.join(files, name), rng.randbytes(size))
        names.append(name)
    demo.write(os.path.join(files, mode["executableFileName"]), demo.game_script(game["displayName"], CODE, 1))
    demo.write(os.path.join(files, "PatchInfo", "Patch.ini"), demo.patch_ini(1))
    demo.write(os.path.join(files, "setup.ini"), f"protocol={mode['protocolKey']}\n"
               f"executable={mode['executableFileName']}\nuninstaller={mode['uninstallerFileName']}\n")
    installer = f"{CODE}_setup.exe"
    shutil.copyfile(a.setup, os.path.join(files, installer))
    shutil.copyfile(a.setup, os.path.join(files, mode["uninstallerFileName"]))
    demo.sign(os.path.join(files, installer), private_key, os.path.join(files, installer + ".sig"))
    names += [mode["executableFileName"], "PatchInfo/Patch.ini", "setup.ini", mode["uninstallerFileName"], installer + ".sig", installer]
    listed = [{"Name": n, "Size": os.path.getsize(os.path.join(files, n))} for n in names]
    manifest = {"Version": 1, "TotalCount": len(listed), "TotalSize": sum(f["Size"] for f in listed),
                "URL": "{{BASE}}/games/%s/install/files" % CODE, "FileList": listed}
    demo.write(os.path.join(a.out, "www", mode["installUrl"].split("127.0.0.1:8765/", 1)[1]), json.dumps(manifest))
    demo.write(os.path.join(a.out, "www", "games", CODE, "patch", "PatchVersion.txt"), "1\r\n")
    demo.write(os.path.join(a.out, "files.txt"), "".join(n + "\n" for n in names))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("kind", choices=["patch", "install"])
    ap.add_argument("--out", required=True)
    ap.add_argument("--kesutool", required=True)
    ap.add_argument("--setup", required=True)
    ap.add_argument("--catalog", required=True)
    ap.add_argument("--mib", type=int)
    ap.add_argument("--files", type=int)
    a = ap.parse_args()
    a.mib = a.mib or (1024 if a.kind == "patch" else 200)
    a.files = a.files or (200 if a.kind == "patch" else 20)
    a.out = os.path.abspath(a.out)
    keys = os.path.join(a.out, "keys")
    private_key = os.path.join(keys, "publisher.pem")
    os.makedirs(keys, exist_ok=True)
    demo.run("openssl", "genpkey", "-algorithm", "ed25519", "-out", private_key)
    demo.run("openssl", "pkey", "-in", private_key, "-pubout", "-out", os.path.join(keys, "publisher.pub.pem"))
    with open(a.catalog) as f:
        catalog = json.load(f)
    work = os.path.join(a.out, "work")
    os.makedirs(work, exist_ok=True)
    if a.kind == "patch":
        make_patch(a, catalog, demo.Tools(os.path.abspath(a.kesutool), work))
    else:
        make_install(a, catalog, private_key)
    shutil.rmtree(work, ignore_errors=True)
    demo.make_documents(a.out)
    with open(os.path.join(keys, "publisher.pub.pem")) as f:
        demo.make_deployment(a.out, f.read())
    return 0


if __name__ == "__main__":
    sys.exit(main())
