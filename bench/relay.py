#!/usr/bin/env python3
"""The flaky-link case: a download through a relay that resets every connection.

A 96 MiB document comes from a loopback nginx through a relay that passes each connection's
answer on for a random 2-8 MiB and then resets it (RST). Each tool gets the same number of
further attempts that tovlin's /w gives by default (5) and as long as it needs, up to a limit:
tovlin /w, curl --retry 5 -C - (with --retry-all-errors, or a reset is never retried),
wget -c -t 6 and aria2c --max-tries=6. For each: whether it finished, whether the file is byte
for byte the served one, its wall time and the connections it opened.
"""

import hashlib
import os
import random
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import free_port  # noqa: E402
from resume import served_folder, start_nginx, tool_arguments  # noqa: E402

SIZE = 96 << 20
CUT_MIN = 2 << 20
CUT_MAX = 8 << 20
LIMIT_SECONDS = 180


class Relay:
    """Accepts on its own port and relays to the origin; cuts each answer after 2-8 MiB."""

    def __init__(self, origin_port, seed):
        self.origin_port = origin_port
        self.random = random.Random(seed)
        self.connections = 0
        self.lock = threading.Lock()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
                cut = self.random.randint(CUT_MIN, CUT_MAX)
            threading.Thread(target=self.serve, args=(client, cut), daemon=True).start()

    def serve(self, client, cut):
        try:
            origin = socket.create_connection(("127.0.0.1", self.origin_port), timeout=10)
        except OSError:
            client.close()
            return
        origin.settimeout(None)

        def upstream():
            try:
                while True:
                    data = client.recv(65536)
                    if not data:
                        break
                    origin.sendall(data)
            except OSError:
                pass
            try:
                origin.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        threading.Thread(target=upstream, daemon=True).start()
        passed = 0
        try:
            while passed < cut:
                data = origin.recv(min(65536, cut - passed))
                if not data:
                    client.shutdown(socket.SHUT_WR)
                    return
                client.sendall(data)
                passed += len(data)
            # A reset, not a close: the peer sees the connection broken, not an answer ended.
            client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        except OSError:
            pass
        finally:
            # The other thread's receive holds the socket open past a close: end it first.
            try:
                client.shutdown(socket.SHUT_RD)
            except OSError:
                pass
            client.close()
            origin.close()

    def close(self):
        self.listener.close()


def commands(tools, url):
    return {
        "tovlin /w": [tools.tovlin, url, "doc.bin", "/q", "/w"],
        "curl --retry 5 -C -": [tools.curl, "-s", "--retry", "5", "--retry-all-errors", "-C", "-", "-o", "doc.bin",
                                url],
        "wget -c -t 6": [tools.wget, "-q", "-c", "-t", "6", "-O", "doc.bin", url],
        "aria2c --max-tries=6": [tools.aria2c, "-q", "-x1", "-s1", "--max-tries=6", "--file-allocation=none",
                                 "--auto-file-renaming=false", "-o", "doc.bin", url],
    }


def run_case(name, argv, work, origin_port, served, seed):
    here = os.path.join(work, "run-" + name.split()[0])
    shutil.rmtree(here, ignore_errors=True)
    os.makedirs(here)
    relay = Relay(origin_port, seed)
    start = time.monotonic()
    try:
        argv = [a.replace("{port}", str(relay.port)) for a in argv]
        code = subprocess.run(argv, cwd=here, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=LIMIT_SECONDS).returncode
        finished = True
    except subprocess.TimeoutExpired:
        code = None
        finished = False
    seconds = time.monotonic() - start
    relay.close()
    target = os.path.join(here, "doc.bin")
    right = False
    if os.path.exists(target):
        with open(target, "rb") as f:
            right = hashlib.sha256(f.read()).hexdigest() == served
    shutil.rmtree(here, ignore_errors=True)
    return {"tool": name, "finished": finished, "exit": code, "right": right, "seconds": seconds,
            "connections": relay.connections}


def main():
    ap = tool_arguments()
    ap.add_argument("--seed", type=int, default=7)
    tools = ap.parse_args()
    work, root = served_folder("tovlin-bench-relay-")
    nginx = None
    try:
        path = os.path.join(root, "doc.bin")
        block = hashlib.sha256(b"relay").digest() * (1 << 15)
        with open(path, "wb") as f:
            for _ in range(SIZE // len(block)):
                f.write(block)
        os.chmod(path, 0o644)
        os.utime(path, (time.time() - 100, time.time() - 100))
        served = hashlib.sha256(open(path, "rb").read()).hexdigest()
        port = free_port()
        nginx = start_nginx(work, root, port, rate="0")
        url = "http://127.0.0.1:{port}/doc.bin"
        for name, argv in commands(tools, url).items():
            r = run_case(name, argv, work, port, served, tools.seed)
            state = ("finished" if r["finished"] else f"still running after {LIMIT_SECONDS} s")
            print(f"{name:22s} {state}, exit {r['exit']}, file {'right' if r['right'] else 'NOT right'}, "
                  f"{r['seconds']:.1f} s, {r['connections']} connections", flush=True)
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
