#!/usr/bin/env python3
"""Before and after in one run: two builds of the project measured side by side.

The micro-benchmarks of both builds run in alternation, round after round, so that drift in
the machine's load hits both alike; then both tovlin builds download the same documents from
loopback (1 GiB with Content-Length from nginx, 256 MiB chunked from chunkserver.py) into
/dev/null, again in alternation. Printed per benchmark and per download: the median of each
build, the median of the per-round ratios after/before, and the range of those ratios (the
run's spread). A ratio inside the spread of the same build against itself is no change.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import e2e

MIB = 1024 * 1024


def micro_round(bench, pattern):
    out = subprocess.run([bench, f"--benchmark_filter={pattern}", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    return {b["name"]: b["real_time"] for b in json.loads(out)["benchmarks"]
            if b.get("run_type", "iteration") == "iteration"}


def summary(label, before, after):
    ratios = [a / b for a, b in zip(after, before) if b > 0]
    return (f"{label:<44} {statistics.median(before):>10.3f} {statistics.median(after):>10.3f}"
            f" {statistics.median(ratios):>7.3f} {min(ratios):>6.3f}-{max(ratios):<6.3f}")


def header(unit):
    print(f"{'':<44} {'before':>10} {'after':>10} {'ratio':>7} {'spread':>13}   ({unit})")


def compare_micro(args):
    before, after = {}, {}
    for _ in range(args.rounds):
        for bench, into in ((args.base_bench, before), (args.new_bench, after)):
            for name, t in micro_round(bench, args.filter).items():
                into.setdefault(name, []).append(t)
    header("time per iteration, as each benchmark reports it")
    for name in before:
        if name in after:
            print(summary(name, before[name], after[name]))
    for name in sorted(set(after) - set(before)):
        print(f"{name:<44} (new: {statistics.median(after[name]):.3f})")


def compare_downloads(args):
    work = tempfile.mkdtemp(prefix="brondle-compare-")
    os.chmod(work, 0o755)  # nginx's workers read the documents as another user
    procs = []
    try:
        root = os.path.join(work, "root")
        os.makedirs(root)
        with open(os.path.join(root, "big.bin"), "wb") as f:
            block = os.urandom(MIB)
            for _ in range(1024):
                f.write(block)
        port = e2e.free_port()
        procs.append(e2e.run_nginx(work, "  access_log off;", f"  server {{ listen 127.0.0.1:{port}; root {root}; }}",
                                   [port]))
        chunked, chunk_port = e2e.start_chunkserver(root)
        procs.append(chunked)
        cases = [("1 GiB, Content-Length", f"http://127.0.0.1:{port}/big.bin"),
                 ("256 MiB, chunked", f"http://127.0.0.1:{chunk_port}/gen/{256 * MIB}")]
        header("seconds")
        for label, url in cases:
            # tovlin ends with 0 after a failed download too: one run of each with its console
            # shows that the document arrives.
            for tovlin in (args.base_tovlin, args.new_tovlin):
                said = subprocess.run([tovlin, url, "/dev/null"], capture_output=True, text=True).stdout
                if "Speichern:" not in said or "Fehler" in said:
                    sys.exit(f"{tovlin} failed on {url}:\n{said}")
            wall = {"before": [], "after": []}
            cpu = {"before": [], "after": []}
            for _ in range(args.download_rounds):
                for which, tovlin in (("before", args.base_tovlin), ("after", args.new_tovlin)):
                    w, c, _, _ = e2e.run_once(args.runstat, [tovlin, url, "/dev/null", "/q"])
                    wall[which].append(w)
                    cpu[which].append(c)
            print(summary(label + ", wall", wall["before"], wall["after"]))
            print(summary(label + ", CPU", cpu["before"], cpu["after"]))
    finally:
        for p in procs:
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--base-bench", required=True)
    ap.add_argument("--new-bench", required=True)
    ap.add_argument("--base-tovlin", required=True)
    ap.add_argument("--new-tovlin", required=True)
    ap.add_argument("--runstat", required=True)
    ap.add_argument("--filter", default=".", help="the micro-benchmarks to run (a Google Benchmark filter)")
    ap.add_argument("--rounds", type=int, default=5, help="rounds of the micro-benchmarks")
    ap.add_argument("--download-rounds", type=int, default=5, help="rounds of each download (0: none)")
    args = ap.parse_args()
    compare_micro(args)
    if args.download_rounds > 0:
        compare_downloads(args)


if __name__ == "__main__":
    main()
