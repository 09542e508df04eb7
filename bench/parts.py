#!/usr/bin/env python3
"""Several connections for one file (/p), side by side with the download managers.

A loopback nginx serves a 128 MiB document twice: through a server that gives each
connection 16 MB/s (limit_rate 16m, as busy mirrors do) and through one without a limit.
On the limited one: tovlin /p:8, aria2c -x8 -s8 -k1M, axel -n 8, curl and tovlin on one
connection; on the open one: tovlin /p:8 against tovlin on one connection. Every tool runs
through runstat (wall, CPU, peak memory), medians over the rounds; each result is compared
byte for byte with the served file. Prints a Markdown table, draws a chart when asked.
"""

import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import MIB, free_port, run_nginx, run_once  # noqa: E402


def start_nginx(work, root, limited_port, open_port):
    servers = f"""  server {{
    listen 127.0.0.1:{limited_port};
    root {root};
    limit_rate 16m;
  }}
  server {{
    listen 127.0.0.1:{open_port};
    root {root};
  }}"""
    return run_nginx(work, "  access_log off;", servers, [limited_port, open_port])


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(8 * MIB), b""):
            h.update(block)
    return h.hexdigest()


def commands(tools, url, target):
    out_dir, name = os.path.split(target)
    return {
        "tovlin /p:8": [tools["tovlin"], url, target, "/q", "/p:8"],
        "aria2c -x8 -s8": [tools["aria2c"], "-x8", "-s8", "-k1M", "-q", "--file-allocation=none",
                           "--allow-overwrite=true", "--auto-file-renaming=false", "-d", out_dir, "-o", name, url],
        "axel -n 8": [tools["axel"], "-n", "8", "-q", "-o", target, url],
        "curl": [tools["curl"], "-s", "-o", target, url],
        "tovlin": [tools["tovlin"], url, target, "/q"],
    }


def measure(tools, runstat, url, target, names, rounds, want):
    results = {}
    for name in names:
        argv = commands(tools, url, target)[name]
        samples = []
        for _ in range(rounds):
            for leftover in (target, target + ".st", target + ".aria2"):
                if os.path.exists(leftover):
                    os.remove(leftover)
            wall, cpu, rss, code = run_once(runstat, argv)
            if code != 0 or digest(target) != want:
                sys.exit(f"{name}: exit {code}, or its file is not the served one")
            samples.append((wall, cpu, rss))
        results[name] = tuple(statistics.median(s[i] for s in samples) for i in range(3))
        print(f"  {name:16} wall {results[name][0]:6.2f} s  cpu {results[name][1]:5.2f} s  "
              f"peak {results[name][2] / 1024:6.1f} MiB", flush=True)
    return results


def draw(limited, unlimited, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(1, 3, figsize=(14, 4.2))
    names = list(limited)
    axes[0].bar(names, [limited[n][0] for n in names], color="#4c72b0")
    axes[0].set_title("wall, 128 MiB at 16 MB/s per connection (s)")
    axes[1].bar(names, [limited[n][1] for n in names], color="#dd8452")
    axes[1].set_title("CPU, same runs (s)")
    open_names = list(unlimited)
    axes[2].bar(open_names, [unlimited[n][0] for n in open_names], color="#55a868")
    axes[2].set_title("wall, 128 MiB without a limit (s)")
    for ax in axes:
        ax.tick_params(axis="x", labelrotation=30)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tovlin", required=True)
    ap.add_argument("--runstat", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--size-mib", type=int, default=128)
    ap.add_argument("--chart", default=None)
    args = ap.parse_args()
    tools = {"tovlin": args.tovlin, "curl": shutil.which("curl"), "aria2c": shutil.which("aria2c"),
             "axel": shutil.which("axel")}
    missing = [name for name, path in tools.items() if not path]
    if missing:
        sys.exit("not installed: " + ", ".join(missing))
    work = tempfile.mkdtemp(prefix="tovlin-parts-bench-")
    root = os.path.join(work, "served")
    os.makedirs(root)
    doc = os.path.join(root, "doc.bin")
    with open(doc, "wb") as f:
        for _ in range(args.size_mib):
            f.write(os.urandom(MIB))
    # nginx's worker may run as another user (nobody, when started by root): it must be able
    # to read what it serves.
    for path, mode in ((work, 0o755), (root, 0o755), (doc, 0o644)):
        os.chmod(path, mode)
    want = digest(doc)
    limited_port, open_port = free_port(), free_port()
    nginx = start_nginx(work, root, limited_port, open_port)
    try:
        target = os.path.join(work, "out.bin")
        print(f"{args.size_mib} MiB, nginx limit_rate 16m per connection, medians of {args.rounds} rounds:")
        limited = measure(tools, args.runstat, f"http://127.0.0.1:{limited_port}/doc.bin", target,
                          ["tovlin /p:8", "aria2c -x8 -s8", "axel -n 8", "curl", "tovlin"], args.rounds, want)
        print(f"{args.size_mib} MiB, no limit:")
        unlimited = measure(tools, args.runstat, f"http://127.0.0.1:{open_port}/doc.bin", target,
                            ["tovlin /p:8", "tovlin"], args.rounds, want)
        print()
        print("| tool | wall | CPU | peak memory |")
        print("|---|---|---|---|")
        for name, (wall, cpu, rss) in limited.items():
            print(f"| {name} | {wall:.2f} s | {cpu:.2f} s | {rss / 1024:.1f} MiB |")
        for name, (wall, cpu, rss) in unlimited.items():
            print(f"| {name}, no limit | {wall:.2f} s | {cpu:.2f} s | {rss / 1024:.1f} MiB |")
        aria = limited["aria2c -x8 -s8"]
        mine = limited["tovlin /p:8"]
        print()
        print(f"tovlin /p:8 against aria2c: wall {mine[0] / aria[0]:.2f}x, CPU {mine[1] / aria[1]:.2f}x; "
              f"without a limit /p:8 against one connection: {unlimited['tovlin /p:8'][0] / unlimited['tovlin'][0]:.2f}x")
        if args.chart:
            draw(limited, unlimited, args.chart)
    finally:
        nginx.terminate()
        nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
