#!/usr/bin/env python3
"""The interruption case: a download broken off four times and finished by the same command.

A 64 MiB document comes from a loopback nginx that gives each connection 16 MB/s. Each tool
(tovlin, curl -C -, wget -c, aria2c -c) is started, ended by a signal once 5-15 % more of the
file has arrived (SIGKILL, SIGTERM, SIGKILL, SIGTERM), and started again with the same
command until it completes. Twice: with the document as it is, and with it replaced by
another version of the same length after the second interruption. For each: the bytes nginx
sent in all (its access log) over the file's size, how often the target held an incomplete
file after an interruption, and whether the final file is byte for byte the one served last.
"""

import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import free_port, run_nginx  # noqa: E402

SIZE = 64 << 20
RATE = "16m"
RATE_BYTES = 16 << 20
STEPS = [(0.05, signal.SIGKILL), (0.15, signal.SIGTERM), (0.10, signal.SIGKILL), (0.08, signal.SIGTERM)]


def start_nginx(work, root, port, rate=RATE):
    settings = f"""  log_format sent '$body_bytes_sent $status';
  access_log {work}/access.log sent;
  limit_rate {rate};"""
    servers = f"""  server {{
    listen 127.0.0.1:{port};
    root {root};
  }}"""
    return run_nginx(work, settings, servers, [port])


def write_version(path, seed, mtime):
    # Bytes that differ between versions everywhere, so a joined file shows.
    block = hashlib.sha256(str(seed).encode()).digest() * (1 << 15)
    with open(path, "wb") as f:
        for _ in range(SIZE // len(block)):
            f.write(block)
    os.chmod(path, 0o644)
    os.utime(path, (mtime, mtime))
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def commands(tools, url):
    return {
        "tovlin": ([tools.tovlin, url, "doc.bin", "/q"], "doc.bin.tovlin-partial"),
        "curl -C -": ([tools.curl, "-s", "-C", "-", "-o", "doc.bin", url], "doc.bin"),
        "wget -c": ([tools.wget, "-q", "-c", "-O", "doc.bin", url], "doc.bin"),
        "aria2c -c": ([tools.aria2c, "-q", "-c", "-x1", "-s1", "--file-allocation=none", "--auto-file-renaming=false",
                       "--allow-overwrite=false", "-o", "doc.bin", url], "doc.bin"),
    }


def size_of(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def sent_since(log, offset):
    with open(log) as f:
        f.seek(offset)
        text = f.read()
    return sum(int(line.split()[0]) for line in text.splitlines() if line.strip())


def run_case(name, argv, growing, work, root, log, replace):
    served = write_version(os.path.join(root, "doc.bin"), 1, time.time() - 100)
    here = os.path.join(work, "run-" + name.split()[0] + ("-replaced" if replace else ""))
    shutil.rmtree(here, ignore_errors=True)
    os.makedirs(here)
    offset = os.path.getsize(log)
    incomplete = 0
    start = time.monotonic()
    for i, (fraction, sig) in enumerate(STEPS):
        before = size_of(os.path.join(here, growing))
        proc = subprocess.Popen(argv, cwd=here, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The signal comes at a moment of the transfer, not at a moment of the tool's: once
        # the first new bytes are there, after the time the fraction takes at the rate.
        end = time.monotonic() + 60
        while size_of(os.path.join(here, growing)) <= before and proc.poll() is None and time.monotonic() < end:
            time.sleep(0.002)
        time.sleep(fraction * SIZE / RATE_BYTES)
        proc.send_signal(sig)
        proc.wait()
        target = os.path.join(here, "doc.bin")
        if os.path.exists(target):
            with open(target, "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() != served:
                    incomplete += 1
        if replace and i == 1:
            served = write_version(os.path.join(root, "doc.bin"), 2, time.time())
    final = subprocess.run(argv, cwd=here, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    seconds = time.monotonic() - start
    time.sleep(0.5)  # nginx logs a request when its connection has ended
    fetched = sent_since(log, offset)
    target = os.path.join(here, "doc.bin")
    right = os.path.exists(target) and hashlib.sha256(open(target, "rb").read()).hexdigest() == served
    shutil.rmtree(here, ignore_errors=True)
    return {"tool": name, "replaced": replace, "ratio": fetched / SIZE, "incomplete": incomplete,
            "right": right, "exit": final.returncode, "seconds": seconds}


def draw(results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    tools = list(dict.fromkeys(r["tool"] for r in results))
    fig, ax = plt.subplots(figsize=(8, 4.2))
    width = 0.38
    for k, replaced in enumerate((False, True)):
        rows = [next(r for r in results if r["tool"] == t and r["replaced"] == replaced) for t in tools]
        xs = [i + (k - 0.5) * width for i in range(len(tools))]
        bars = ax.bar(xs, [r["ratio"] for r in rows], width,
                      label="replaced between runs" if replaced else "unchanged",
                      color="#c44e52" if replaced else "#4c72b0")
        for bar, r in zip(bars, rows):
            mark = ("right" if r["right"] else "WRONG") + f"\n{r['incomplete']}/4 incomplete"
            ax.text(bar.get_x() + bar.get_width() / 2, bar.get_height() + 0.02, mark, ha="center", va="bottom",
                    fontsize=7)
    ax.axhline(1.05, color="gray", linestyle="--", linewidth=0.8)
    ax.set_xticks(range(len(tools)))
    ax.set_xticklabels(tools)
    ax.set_ylabel("bytes fetched in all / file size")
    ax.set_ylim(0, max(r["ratio"] for r in results) * 1.35)
    ax.set_title("64 MiB at 16 MB/s, broken off 4 times (SIGKILL, SIGTERM), then finished")
    ax.legend(loc="upper left", fontsize=8)
    fig.subplots_adjust(bottom=0.1, top=0.9)
    fig.savefig(path, dpi=110)


def tool_arguments():
    """The command line of a bench that runs tovlin beside curl, wget and aria2c."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--tovlin", required=True)
    ap.add_argument("--curl", default=shutil.which("curl") or "/usr/bin/curl")
    ap.add_argument("--wget", default=shutil.which("wget") or "/usr/bin/wget")
    ap.add_argument("--aria2c", default=shutil.which("aria2c") or "/usr/bin/aria2c")
    return ap


def served_folder(prefix):
    """A scratch folder with the folder nginx serves inside it."""
    work = tempfile.mkdtemp(prefix=prefix)
    root = os.path.join(work, "root")
    os.makedirs(root)
    # nginx's workers run as another user where it is started as root.
    os.chmod(work, 0o755)
    os.chmod(root, 0o755)
    return work, root


def main():
    ap = tool_arguments()
    ap.add_argument("--chart", default=None)
    tools = ap.parse_args()
    work, root = served_folder("tovlin-bench-resume-")
    nginx = None
    try:
        port = free_port()
        nginx = start_nginx(work, root, port)
        log = os.path.join(work, "access.log")
        open(log, "a").close()
        url = f"http://127.0.0.1:{port}/doc.bin"
        results = []
        for replace in (False, True):
            for name, (argv, growing) in commands(tools, url).items():
                results.append(run_case(name, argv, growing, work, root, log, replace))
                r = results[-1]
                print(f"{name:10s} {'replaced ' if replace else 'unchanged'}  fetched {r['ratio']:.2f}x  "
                      f"incomplete target after {r['incomplete']} of 4 interruptions  final file "
                      f"{'right' if r['right'] else 'WRONG'} (exit {r['exit']})  {r['seconds']:.1f} s", flush=True)
        if tools.chart:
            draw(results, tools.chart)
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
