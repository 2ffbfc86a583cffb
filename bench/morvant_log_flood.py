#!/usr/bin/env python3
"""Floods the real supervisor's control port the way any web page the user opens can: four clients
send GET requests without the helper header, each with an 8 KB path, for --seconds (default 20).
Meanwhile a client polls /v1/status with the helper header, one poll after the other. Prints the
requests sent, the size of Logs/morvant.log and its previous generation, the longest line and the
polls answered and failed.

    bench/morvant_log_flood.py --build build/ci [--seconds 20]
"""

import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

# The supervisor's world as the torture run lays it out: free ports, a temporary home and XDG folders.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools/supervisor-torture"))
from torture import free_ports, world_environment  # noqa: E402

LINE = re.compile(rb"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (INFO|ERROR) \S")


def page(port, request, until, counts, lock):
    sent = 0
    while time.monotonic() < until:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(request)
                while s.recv(65536):
                    pass
            sent += 1
        except OSError:
            pass
    with lock:
        counts.append(sent)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/ci")
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as root:
        control, port, image, audio = free_ports(4)
        data = os.path.join(root, "data")
        output = open(os.path.join(root, "morvant-output.txt"), "wb")
        morvant = subprocess.Popen(
            [os.path.join(args.build, "app/desktop/morvant/morvant"), "--home", os.path.join(root, "home"),
             "--data-root", data, "--package", os.path.join(root, "no-package"), "--login-item", "dry",
             "--control-port", str(control), "--port", str(port), "--image-port", str(image),
             "--audio-engine-port", str(audio)],
            env=world_environment(root), stdout=output, stderr=subprocess.STDOUT)
        log = os.path.join(data, "Logs/morvant.log")
        for _ in range(300):
            if os.path.exists(log) and b"control endpoint listening" in open(log, "rb").read():
                break
            time.sleep(0.1)
        else:
            print("the supervisor never listened", file=sys.stderr)
            morvant.kill()
            return 1
        request = (b"GET /" + b"x" * 8100 + b" HTTP/1.1\r\nHost: 127.0.0.1:" + str(control).encode()
                   + b"\r\nAccept: */*\r\n\r\n")
        until = time.monotonic() + args.seconds
        counts, lock = [], threading.Lock()
        pages = [threading.Thread(target=page, args=(control, request, until, counts, lock)) for _ in range(4)]
        for t in pages:
            t.start()
        answered = failed = 0
        slowest = 0.0
        while any(t.is_alive() for t in pages):
            started = time.monotonic()
            try:
                req = urllib.request.Request(f"http://127.0.0.1:{control}/v1/status",
                                             headers={"X-Tavolune-Helper": "1"})
                with urllib.request.urlopen(req, timeout=3) as reply:
                    answered += reply.status == 200
            except OSError:
                failed += 1
            slowest = max(slowest, time.monotonic() - started)
            time.sleep(0.25)
        for t in pages:
            t.join()
        sizes = {name: os.path.getsize(os.path.join(data, "Logs", name))
                 for name in ("morvant.log", "morvant.log.previous") if os.path.exists(os.path.join(data, "Logs", name))}
        longest, bad = 0, 0
        for name in sizes:
            for line in open(os.path.join(data, "Logs", name), "rb").read().splitlines():
                longest = max(longest, len(line))
                bad += not LINE.match(line)
        morvant.send_signal(signal.SIGTERM)
        morvant.wait(30)
        print(f"{sum(counts)} refused requests from 4 clients in {args.seconds:g} s")
        for name, size in sizes.items():
            print(f"{name}: {size} bytes")
        print(f"longest line {longest} bytes; lines out of form {bad}")
        print(f"status polls answered {answered}, failed {failed}, slowest {slowest * 1000:.0f} ms")
        return 0


if __name__ == "__main__":
    sys.exit(main())
