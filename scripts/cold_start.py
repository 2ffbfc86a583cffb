#!/usr/bin/env python3
"""Cold starts of `tavolune` against the stand-in engine: exec to first painted window, and the
resident memory once the host's state arrived, each start with a fresh HOME.

    python3 scripts/cold_start.py [-n 10] [--build build/release] [--xvfb]

Builds the two programs with the release preset when the build folder has none. Not a test: it
prints the median and the worst beside the goals.
"""
import argparse
import os
import pathlib
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
GOAL_PAINT_MS = 300
GOAL_RSS_MB = 60
RUN_LIMIT_S = 60  # a start that never paints or hydrates is reported, not waited on forever


def programs(build: pathlib.Path):
    client = build / "app/desktop/runner/tavolune"
    standin = build / "tools/engine-standin/tavolune-engine-standin"
    if not client.exists() or not standin.exists():
        if build.resolve() == (ROOT / "build/release").resolve():
            subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
            subprocess.run(["cmake", "--build", "--preset", "release", "--target", "tavolune",
                            "tavolune-engine-standin"], cwd=ROOT, check=True)
        else:
            sys.exit(f"cold_start: no tavolune or stand-in under {build}")
    return client, standin


def environment(root: pathlib.Path, port: int, display: dict) -> dict:
    env = dict(os.environ)
    env.update(display)
    for variable, folder in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                             ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state"),
                             ("XDG_RUNTIME_DIR", "runtime")):
        (root / folder).mkdir(mode=0o700, parents=True, exist_ok=True)
        env[variable] = str(root / folder)
    env["XCTestConfigurationFilePath"] = "cold-start"  # the launch check opens no supervisor
    env["TAVOLUNE_ENGINE_ADDRESS"] = f"127.0.0.1:{port}"
    env["TAVOLUNE_MARK_FIRST_PAINT"] = "1"
    return env


def one_start(client: pathlib.Path, env: dict):
    """(ms from exec to first paint, RSS in MB once hydrated); None for what never came."""
    started_ms = time.time() * 1000.0
    process = subprocess.Popen([str(client)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    paint_ms = rss_mb = None
    deadline = time.monotonic() + RUN_LIMIT_S
    pending = b""
    hydrated = False
    try:
        while not hydrated:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([process.stderr], [], [], remaining)[0]:
                break
            chunk = os.read(process.stderr.fileno(), 65536)
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for raw in lines:
                line = raw.decode(errors="replace")
                if line.startswith("tavolune: first-paint epoch-ms="):
                    paint_ms = float(line.split("=", 1)[1]) - started_ms
                elif line.startswith("tavolune: hydrated rss-kb="):
                    value = line.split("=", 1)[1].strip()
                    rss_mb = int(value) / 1024.0 if value.isdigit() else None
                    hydrated = True
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return paint_ms, rss_mb


def bare_start(standin: pathlib.Path, env: dict):
    """ms from exec until a bare Qt program (the stand-in engine) is listening: the machine's floor."""
    started = time.monotonic()
    process = subprocess.Popen([str(standin), "--port", "0", "--image-port", "0"], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    try:
        ready = process.stdout.readline().startswith("listening")
        return (time.monotonic() - started) * 1000.0 if ready else None
    finally:
        process.terminate()
        process.wait()


def summary(name: str, values, goal: float, unit: str) -> str:
    got = [v for v in values if v is not None]
    if not got:
        return f"{name}: no measurement (goal <= {goal:g} {unit})"
    missing = len(values) - len(got)
    note = f", {missing} start(s) without one" if missing else ""
    return (f"{name}: median {statistics.median(got):.0f} {unit}, worst {max(got):.0f} {unit}"
            f"   (goal <= {goal:g} {unit}; {len(got)} starts{note})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", type=int, default=10, help="number of cold starts")
    parser.add_argument("--build", type=pathlib.Path, default=ROOT / "build/release")
    parser.add_argument("--xvfb", action="store_true", help="paint on an Xvfb display instead of offscreen")
    args = parser.parse_args()
    client, standin = programs(args.build)

    xvfb = None
    display = {"QT_QPA_PLATFORM": "offscreen"}
    if args.xvfb:
        if not shutil.which("Xvfb"):
            sys.exit("cold_start: Xvfb is not installed (scripts/setup.sh installs it)")
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten",
                                 "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as fd:
            number = fd.readline().strip()
        display = {"QT_QPA_PLATFORM": "xcb", "DISPLAY": f":{number}"}

    engine = subprocess.Popen([str(standin), "--port", "0", "--image-port", "0"], stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    try:
        words = engine.stdout.readline().split()
        if len(words) != 3 or words[0] != "listening":
            sys.exit("cold_start: the stand-in engine did not start")
        port = int(words[1])
        paints, rss, floors = [], [], []
        for index in range(args.n):
            with tempfile.TemporaryDirectory(prefix="tavolune-cold-") as folder:
                paint_ms, rss_mb = one_start(client, environment(pathlib.Path(folder), port, display))
            floors.append(bare_start(standin, dict(os.environ, QT_QPA_PLATFORM="offscreen")))
            paints.append(paint_ms)
            rss.append(rss_mb)
            shown = lambda v, f: "-" if v is None else f.format(v)
            print(f"start {index + 1}: first paint {shown(paint_ms, '{:.0f} ms')}, "
                  f"hydrated {shown(rss_mb, '{:.1f} MB')}", flush=True)
        platform = "Xvfb" if args.xvfb else "offscreen"
        print(f"\ncold starts of tavolune ({platform}, {args.n} starts, stand-in engine on 127.0.0.1:{port})")
        print(summary("exec to first paint", paints, GOAL_PAINT_MS, "ms"))
        print(summary("RSS once hydrated  ", rss, GOAL_RSS_MB, "MB"))
        got = [v for v in floors if v is not None]
        if got:
            paint = [v for v in paints if v is not None]
            ratio = f"; first paint / floor {statistics.median(paint) / statistics.median(got):.1f}x" if paint else ""
            print(f"floor (a bare Qt program up, offscreen): median {statistics.median(got):.0f} ms{ratio}")
    finally:
        engine.terminate()
        engine.wait()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()


if __name__ == "__main__":
    main()
