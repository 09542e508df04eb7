#!/usr/bin/env python3
"""End-to-end download benchmark: tovlin against curl on the same documents, same run.

Serves a 6-byte document, 1 MiB and 1 GiB with Content-Length from nginx (the 1 GiB document
also over TLS, with a certificate made here by the openssl command and trusted by both
programs), and the 1 GiB document chunked from chunkserver.py, all on loopback. For every case the two programs run
alternately (the order flips each round, so drift in the machine's load hits both alike),
into /dev/null and into a file on disk. Wall time, CPU time (user + system) and peak
resident memory come from wait4() on each child (as /usr/bin/time reports them), taken by
the small runstat program so that no big parent process inflates the peak.
Printed per case: the medians of each program and the median of the per-round ratios
tovlin/curl, which is what the targets are stated in.
"""

import argparse
import hashlib
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

KIB = 1024
MIB = 1024 * KIB
GIB = 1024 * MIB


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, what, limit=10.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if proc.poll() is not None:
            sys.exit(f"{what} ended at start-up (exit {proc.returncode})")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"{what} does not listen on port {port}")


def make_documents(root, with_large):
    docs = {"small.txt": b"hello\n"}
    with open(os.path.join(root, "small.txt"), "wb") as f:
        f.write(docs["small.txt"])
    with open(os.path.join(root, "1m.bin"), "wb") as f:
        f.write(os.urandom(MIB))
    if with_large:
        block = os.urandom(16 * MIB)
        with open(os.path.join(root, "1g.bin"), "wb") as f:
            for _ in range(GIB // len(block)):
                f.write(block)
    for name in os.listdir(root):
        os.chmod(os.path.join(root, name), 0o644)


def make_certificate(work):
    """A self-signed certificate for 127.0.0.1; both clients trust it and nothing else."""
    key, cert = os.path.join(work, "tls.key"), os.path.join(work, "tls.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return key, cert
def start_nginx(work, root, port, tls_port, key, cert):
    conf = os.path.join(work, "nginx.conf")
    tmp = os.path.join(work, "nginx-tmp")
    os.makedirs(tmp, exist_ok=True)
    with open(conf, "w") as f:
        f.write(f"""daemon off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_body_temp_path {tmp}/body;
  proxy_temp_path {tmp}/proxy;
  fastcgi_temp_path {tmp}/fastcgi;
  uwsgi_temp_path {tmp}/uwsgi;
  scgi_temp_path {tmp}/scgi;
  server {{
    listen 127.0.0.1:{port};
    root {root};
  }}
  server {{
    listen 127.0.0.1:{tls_port} ssl;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    root {root};
  }}
}}
""")
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    proc = subprocess.Popen([nginx, "-c", conf, "-p", work], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    wait_listening(port, proc, "nginx")
    return proc


def start_chunkserver(root):
    here = os.path.dirname(os.path.abspath(__file__))
    proc = subprocess.Popen([sys.executable, os.path.join(here, "chunkserver.py"), root],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = int(proc.stdout.readline())
    wait_listening(port, proc, "chunkserver")
    return proc, port


def run_once(runstat, argv):
    """Runs argv through runstat; answers (wall s, cpu s, peak RSS KiB, exit code)."""
    out = subprocess.run([runstat] + argv, check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1]), int(out[2]), int(out[3])


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(8 * MIB)
            if not b:
                return h.hexdigest()
            h.update(b)


def commands(tovlin, curl, url, target, ca):
    # tovlin trusts what OpenSSL's default store names (SSL_CERT_FILE, set in main); curl is
    # told the same file.
    return {"tovlin": [tovlin, url, target, "/q"],
            "curl": [curl, "-s", "--cacert", ca, "-o", target, url]}


def load():
    return os.getloadavg()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tovlin", required=True)
    ap.add_argument("--runstat", required=True)
    ap.add_argument("--curl", default=shutil.which("curl") or "/usr/bin/curl")
    ap.add_argument("--rounds-small", type=int, default=21, help="rounds for 6 bytes and 1 MiB")
    ap.add_argument("--rounds-large", type=int, default=5, help="rounds for each 1 GiB case")
    ap.add_argument("--no-large", action="store_true", help="skip the 1 GiB cases")
    ap.add_argument("--work", default=None, help="work directory (default: a new one under /tmp)")
    args = ap.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="brondle-bench.", dir="/tmp")
    os.chmod(work, 0o755)
    root = os.path.join(work, "www")
    os.makedirs(root, exist_ok=True)
    os.chmod(root, 0o755)
    procs = []

    def stop(*_):
        for p in procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(work, ignore_errors=True)

    signal.signal(signal.SIGTERM, lambda *a: (stop(), sys.exit(143)))
    try:
        print(f"preparing documents in {root} ...", flush=True)
        make_documents(root, not args.no_large)
        key, cert = make_certificate(work)
        os.environ["SSL_CERT_FILE"] = cert
        nginx_port, tls_port = free_port(), free_port()
        procs.append(start_nginx(work, root, nginx_port, tls_port, key, cert))
        chunk, chunk_port = start_chunkserver(root)
        procs.append(chunk)

        plain = f"http://127.0.0.1:{nginx_port}/"
        chunked = f"http://127.0.0.1:{chunk_port}/"
        secure = f"https://127.0.0.1:{tls_port}/"
        out_file = os.path.join(work, "out.bin")
        cases = [
            ("6 B", plain + "small.txt", "small.txt", "/dev/null", args.rounds_small),
            ("6 B", plain + "small.txt", "small.txt", out_file, args.rounds_small),
            ("1 MiB", plain + "1m.bin", "1m.bin", "/dev/null", args.rounds_small),
            ("1 MiB", plain + "1m.bin", "1m.bin", out_file, args.rounds_small),
        ]
        if not args.no_large:
            cases += [
                ("1 GiB length", plain + "1g.bin", "1g.bin", "/dev/null", args.rounds_large),
                ("1 GiB chunked", chunked + "1g.bin", "1g.bin", "/dev/null", args.rounds_large),
                ("1 GiB https", secure + "1g.bin", "1g.bin", "/dev/null", args.rounds_large),
                ("1 GiB length", plain + "1g.bin", "1g.bin", out_file, args.rounds_large),
                ("1 GiB chunked", chunked + "1g.bin", "1g.bin", out_file, args.rounds_large),
                ("1 GiB https", secure + "1g.bin", "1g.bin", out_file, args.rounds_large),
            ]

        # Both programs must deliver every document exactly before anything is timed; this
        # also brings the documents into the page cache.
        digests = {}
        for label, url, name, _, _ in cases:
            if name not in digests:
                digests[name] = file_digest(os.path.join(root, name))
            for tool, argv in commands(args.tovlin, args.curl, url, out_file, cert).items():
                _, _, _, code = run_once(args.runstat, argv)
                got = file_digest(out_file) if os.path.exists(out_file) else None
                if code != 0 or got != digests[name]:
                    sys.exit(f"{tool} did not deliver {label} ({url}) correctly (exit {code})")
                os.remove(out_file)

        load_before = load()
        print(f"load average before: {load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f}")
        header = (f"{'document':<14} {'target':<9} {'n':>3}  {'wall tovlin':>11} {'curl':>8} {'ratio':>6}"
                  f"  {'cpu tovlin':>10} {'curl':>8} {'ratio':>6}  {'RSS tovlin':>10} {'curl':>8} {'ratio':>6}")
        print(header)
        print("-" * len(header))
        summary = []
        for label, url, name, target, rounds in cases:
            size = os.path.getsize(os.path.join(root, name))
            cmds = commands(args.tovlin, args.curl, url, target, cert)
            res = {"tovlin": [], "curl": []}
            for r in range(rounds):
                order = ["tovlin", "curl"] if r % 2 == 0 else ["curl", "tovlin"]
                for tool in order:
                    wall, cpu, rss, code = run_once(args.runstat, cmds[tool])
                    if code != 0:
                        sys.exit(f"{tool} failed on {label} (exit {code})")
                    if target != "/dev/null":
                        if os.path.getsize(target) != size:
                            sys.exit(f"{tool} wrote a short file for {label}")
                        os.remove(target)
                    res[tool].append((wall, cpu, rss))
            med = {t: [statistics.median(x[i] for x in res[t]) for i in range(3)] for t in res}
            ratio = [statistics.median(a[i] / b[i] if b[i] else float("inf")
                                       for a, b in zip(res["tovlin"], res["curl"])) for i in range(3)]
            where = "/dev/null" if target == "/dev/null" else "file"
            t, c = med["tovlin"], med["curl"]
            print(f"{label:<14} {where:<9} {rounds:>3}  {t[0]:>10.3f}s {c[0]:>7.3f}s {ratio[0]:>6.2f}"
                  f"  {t[1]:>9.3f}s {c[1]:>7.3f}s {ratio[1]:>6.2f}"
                  f"  {t[2] / 1024:>6.1f} MiB {c[2] / 1024:>4.1f} MiB {ratio[2]:>6.2f}", flush=True)
            summary.append((label, where, size, t, c, ratio))
        load_after = load()
        print(f"load average after:  {load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f}")
        print()
        print("Peak RSS of tovlin above the body size (target: at most 32 MiB):")
        for label, where, size, t, _, _ in summary:
            if size >= GIB:
                print(f"  {label:<14} {where:<9} {(t[2] * KIB - size) / MIB:>7.1f} MiB")
    finally:
        stop()


if __name__ == "__main__":
    main()
