#!/usr/bin/env python3
"""Randomised start/stop/kill steps against the real supervisor and the stand-in engine.

Runs `morvant` from a build folder in a world of its own (temporary home, XDG folders, free
ports), then takes --steps random steps through the control API and signals. After each step it
watches the engine processes on the supervisor's engine port until the supervisor settles, and
prints one table row: at most one engine may exist at any time. After the last step the supervisor
gets SIGTERM and no engine may be left. Exit status 0 when both hold.

    tools/supervisor-torture/torture.py --build build/ci [--steps 100] [--seed 7]
"""

import argparse
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RESTING = {"running", "stopped", "failed"}


def free_ports(count):
    sockets = []
    for _ in range(count):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        sockets.append(s)
    ports = [s.getsockname()[1] for s in sockets]
    for s in sockets:
        s.close()
    return ports


def world_environment(root):
    env = dict(os.environ)
    home = os.path.join(root, "home")
    folders = {
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_STATE_HOME": os.path.join(home, ".local/state"),
        "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
        "TMPDIR": os.path.join(root, "tmp"),
    }
    for name, folder in folders.items():
        os.makedirs(folder, exist_ok=True)
        env[name] = folder
    os.chmod(folders["XDG_RUNTIME_DIR"], 0o700)
    env["QT_QPA_PLATFORM"] = "offscreen"
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return env


class Supervisor:
    def __init__(self, build, root):
        self.root = root
        self.control, self.port, self.image, self.audio = free_ports(4)
        self.engine = os.path.realpath(os.path.join(build, "tools/engine-standin/tavolune-engine-standin"))
        package = os.path.join(root, "package")
        shutil.copytree(os.path.join(SOURCE, "tools/engine-package"), package, symlinks=True)
        os.makedirs(os.path.join(package, "backend/bin"), exist_ok=True)
        os.symlink(self.engine, os.path.join(package, "backend/bin/tavolune-engine-standin"))
        self.data = os.path.join(root, "data")
        self.output = open(os.path.join(root, "morvant-output.txt"), "wb")
        self.process = subprocess.Popen(
            [os.path.join(build, "app/desktop/morvant/morvant"),
             "--home", os.path.join(root, "home"), "--data-root", self.data, "--package", package,
             "--login-item", "dry", "--control-port", str(self.control), "--port", str(self.port),
             "--image-port", str(self.image), "--audio-engine-port", str(self.audio)],
            env=world_environment(root), stdout=self.output, stderr=subprocess.STDOUT)

    def request(self, method, path):
        req = urllib.request.Request(f"http://127.0.0.1:{self.control}{path}", method=method,
                                     headers={"X-Tavolune-Helper": "1"}, data=b"" if method == "POST" else None)
        try:
            with urllib.request.urlopen(req, timeout=5) as reply:
                return reply.status, json.loads(reply.read() or b"{}")
        except urllib.error.HTTPError as error:
            return error.code, {}
        except (urllib.error.URLError, OSError, ValueError):
            return 0, {}

    def phase(self):
        status, body = self.request("GET", "/v1/status")
        return body.get("phase", "?") if status == 200 else "?"

    def recorded_pgid(self):
        try:
            with open(os.path.join(self.data, "morvant.json")) as record:
                return json.load(record).get("engine_pgid")
        except (OSError, ValueError):
            return "unreadable"

    def engines(self):
        """The pids of stand-in engines on this supervisor's engine port."""
        wanted = b"--port\0" + str(self.port).encode() + b"\0"
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.path.realpath(f"/proc/{entry}/exe") != self.engine:
                    continue
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    if wanted in cmdline.read():
                        pids.append(int(entry))
            except OSError:
                continue
        return sorted(pids)

    def watch(self, limit):
        """Samples the engines until the phase rests for a second (or `limit` s); the most seen at once."""
        most, rested_since, deadline = 0, None, time.monotonic() + limit
        while time.monotonic() < deadline:
            most = max(most, len(self.engines()))
            phase = self.phase()
            now = time.monotonic()
            if phase in RESTING:
                rested_since = rested_since or now
                if now - rested_since >= 1.0:
                    break
            else:
                rested_since = None
            time.sleep(0.05)
        return most


def signal_engine(supervisor, sig, group):
    pids = supervisor.engines()
    if not pids:
        return "no engine"
    try:
        os.kill(-pids[0] if group else pids[0], sig)
    except ProcessLookupError:
        return "gone"
    return f"pid {pids[0]}"


def wait_stopped(supervisor, limit=30):
    """Until the engine is gone and the supervisor takes a start (the status says "stopped" while
    it still stops, too)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if supervisor.phase() in ("stopped", "failed") and not supervisor.engines():
            return
        time.sleep(0.01)


def stop_then_start(supervisor):
    """Stop, and start again the moment the supervisor has stopped."""
    stop = supervisor.request("POST", "/v1/engine/stop")[0]
    wait_stopped(supervisor)
    return f'{stop}/{supervisor.request("POST", "/v1/engine/start")[0]}'


def restart_on_busy_ports(supervisor):
    """Another program holds the engine port while a start waits for it; a stop and a start
    follow during the wait, then the port is freed."""
    stop = supervisor.request("POST", "/v1/engine/stop")[0]
    wait_stopped(supervisor)
    holder = socket.socket()
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        holder.bind(("127.0.0.1", supervisor.port))
        holder.listen()
    except OSError:
        holder.close()
        return f"{stop}/port not free"
    answers = [supervisor.request("POST", "/v1/engine/start")[0]]
    time.sleep(0.3)
    answers.append(supervisor.request("POST", "/v1/engine/stop")[0])
    time.sleep(0.1)
    answers.append(supervisor.request("POST", "/v1/engine/start")[0])
    time.sleep(0.3)
    holder.close()
    return "/".join(str(a) for a in [stop] + answers)


ACTIONS = {
    "stop": lambda s: str(s.request("POST", "/v1/engine/stop")[0]),
    "start": lambda s: str(s.request("POST", "/v1/engine/start")[0]),
    "stop, then start": stop_then_start,
    "stop/start on a busy port": restart_on_busy_ports,
    "kill -9 engine": lambda s: signal_engine(s, signal.SIGKILL, False),
    "SIGTERM engine": lambda s: signal_engine(s, signal.SIGTERM, False),
    "kill -9 group": lambda s: signal_engine(s, signal.SIGKILL, True),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build folder (build/ci)")
    parser.add_argument("--steps", type=int, default=100)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--keep", action="store_true", help="keep the temporary world")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    root = tempfile.mkdtemp(prefix="supervisor-torture-")
    supervisor = Supervisor(os.path.abspath(args.build), root)
    faults = []
    try:
        deadline = time.monotonic() + 120
        while supervisor.phase() != "running":
            if time.monotonic() > deadline or supervisor.process.poll() is not None:
                sys.exit(f"the supervisor never ran its engine; see {root}/morvant-output.txt")
            time.sleep(0.1)
        print(f"seed {seed}; world {root}; engine port {supervisor.port}")
        print("| step | action | answer | phase after | engines (most at once) | engines now | morvant.json pgid |")
        print("|---:|---|---|---|---:|---:|---|")
        for step in range(1, args.steps + 1):
            name = rng.choice(sorted(ACTIONS))
            answer = ACTIONS[name](supervisor)
            most = supervisor.watch(limit=12)
            now = supervisor.engines()
            phase = supervisor.phase()
            pgid = supervisor.recorded_pgid()
            print(f"| {step} | {name} | {answer} | {phase} | {most} | {len(now)} | {pgid} |", flush=True)
            if most > 1 or len(now) > 1:
                faults.append(f"step {step}: {most} engines at once")
            if now and phase == "running" and pgid != now[0]:
                faults.append(f"step {step}: morvant.json names {pgid}, the engine is {now[0]}")
        supervisor.process.send_signal(signal.SIGTERM)
        status = supervisor.process.wait(timeout=60)
        left = supervisor.engines()
        print(f"\nsupervisor exited {status} after SIGTERM; engines left: {len(left)}")
        if left:
            faults.append(f"engines left after the supervisor exited: {left}")
    finally:
        if supervisor.process.poll() is None:
            supervisor.process.kill()
        for pid in supervisor.engines():
            os.kill(pid, signal.SIGKILL)
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
