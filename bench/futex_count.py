#!/usr/bin/env python3
"""Counts the futex system calls an item of each pipeline variant makes.

The kernel counts them: each variant runs alone (stack-bench's
--pipeline_only) in a process of its own under `perf stat -e
syscalls:sys_enter_futex`, whose tracepoint fires on every futex call of
every thread of the process, whatever made it (the library, the C++
runtime, oneTBB). The same program run with no benchmark to run gives the
calls that are not the pipeline's (start-up, the graph, the exit), and they
are taken off. A figure is the median of `--runs` runs. The result is a JSON
file for report.py's --futex-counts.
"""

import argparse
import json
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

VARIANTS = ("stack_wait_pop", "stack_batch", "condvar", "tbb")
THREADS = (1, 4, 8)
EVENT = "syscalls:sys_enter_futex"


def futex_calls(command):
    with tempfile.NamedTemporaryFile("r", suffix=".csv") as out:
        subprocess.run(["perf", "stat", "-x,", "-e", EVENT, "-o", out.name, "--"] + command,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for line in Path(out.name).read_text().splitlines():
            fields = line.split(",")
            if len(fields) > 2 and fields[2] == EVENT:
                return int(fields[0])
    raise RuntimeError(f"perf stat gave no count of {EVENT}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench", type=Path, help="stack-bench, a release build")
    parser.add_argument("--out", type=Path, required=True, help="the JSON file to write")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--items", type=int, default=1_000_000, help="the items of stack-bench's full budget")
    args = parser.parse_args(argv)
    bench = [str(args.bench), "--benchmark_repetitions=1"]
    baseline = statistics.median(futex_calls(bench + ["--benchmark_filter=^none$"]) for _ in range(args.runs))
    counts = {}
    for variant in VARIANTS:
        for threads in THREADS:
            calls = [futex_calls(bench + [f"--benchmark_filter=^pipeline/round/{threads}/",
                                          f"--pipeline_only={variant}"]) - baseline
                     for _ in range(args.runs)]
            counts.setdefault(variant, {})[str(threads)] = {
                "median": statistics.median(calls) / args.items,
                "low": min(calls) / args.items, "high": max(calls) / args.items}
            print(f"{variant} at {threads}: {statistics.median(calls) / args.items:.4f} futex calls an item",
                  file=sys.stderr)
    args.out.write_text(json.dumps({"event": EVENT, "runs": args.runs, "baseline_calls": baseline,
                                    "futex_calls_per_item": counts}, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
