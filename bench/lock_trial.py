#!/usr/bin/env python3
"""Today's futex lock against its yield-spin variant, and both against std::mutex.

The variant is a build-time choice of the library (LOCKSTACK_LOCK_SPIN), so
one binary cannot hold both: this script runs the stack-bench of each build
in turn, round by round, the order swapped every other round (ABBA), on the
same caller's work, and pairs the two runs of each round. Each run also
measures the vector behind std::mutex, so that each lock meets std::mutex in
the same process, interleaved. The machine's load from other processes is
recorded for every run: the CPUs they kept busy while it ran.

    python3 bench/lock_trial.py build/bench/bench/stack-bench \\
        build/bench-spin/bench/stack-bench --runs 3 --rounds 9 --out build/lock-trial
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time
from pathlib import Path

import report
from report import Key, Metric

FILTER = "^(within_capacity/stack|shared(_work)?/(stack|vector)/)"
# The variants as the merged results name them: the stack and the vector
# behind std::mutex of each build.
TODAY, SPIN = "today", "spin"
FAIRNESS = Metric(lambda e: e["fair_min_mean"], True)

# The keep criteria, from the issue.
SPIN_OVER_TODAY = 1.2  # no caller work, 2 to 60 threads
SPIN_OVER_TODAY_WORK = 1.0  # with caller work, every count
FAIRNESS_LEAST = 0.5  # at the hardware threads and four times that
CPU_LEAST = 1.0  # std::mutex's CPU per operation over the variant's, no caller work


def busy_seconds():
    """CPU seconds that the whole machine has spent busy since boot."""
    fields = [int(v) for v in Path("/proc/stat").read_text().split("\n", 1)[0].split()[1:]]
    user, nice, system, _idle, _iowait, irq, softirq, steal = fields[:8]
    return (user + nice + system + irq + softirq + steal) / os.sysconf("SC_CLK_TCK")


def children_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_once(binary, out, work_rounds):
    """One run of one build; returns its JSON and the CPUs that others kept busy."""
    command = [str(binary), f"--benchmark_filter={FILTER}", "--benchmark_repetitions=1",
               "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.2",
               f"--benchmark_out={out}", "--benchmark_out_format=json"]
    if work_rounds:
        command.append(f"--caller_work_rounds={work_rounds}")
    busy, ours, start = busy_seconds(), children_seconds(), time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    wall = time.monotonic() - start
    others = max(0.0, (busy_seconds() - busy) - (children_seconds() - ours)) / wall
    return json.loads(Path(out).read_text()), others


def merge(results, document, variant, round_):
    """Files a run's entries under `variant`: the stack as the variant, the
    vector as vector_<variant>."""
    for key, rounds in report.load(document).items():
        peer = variant if key.peer == "stack" else f"vector_{variant}"
        results.setdefault(Key(key.workload, peer, key.size), {})[round_] = rounds[0]


def trial(today, spin, rounds, out_dir, work_rounds):
    results, load = {}, {TODAY: [], SPIN: []}
    for r in range(rounds):
        order = [(TODAY, today), (SPIN, spin)]
        for variant, binary in order if r % 2 == 0 else reversed(order):
            document, others = run_once(binary, out_dir / f"{variant}-{r}.json", work_rounds)
            work_rounds = work_rounds or int(document["context"]["caller_work_rounds"])
            merge(results, document, variant, r)
            load[variant].append(others)
            print(f"round {r + 1}/{rounds} {variant}: others kept {others:.1f} CPUs busy, "
                  f"load average {os.getloadavg()[0]:.1f}", file=sys.stderr)
    return results, load, work_rounds


def cell(spread):
    return report.spread_text(spread) if spread else "-"


def figure_text(results, key, metric, show):
    return show(report.figure(results, key, metric).median) if key in results else "-"


def table(results):
    lines = ["| threads | caller work | today over std::mutex | yield-spin over std::mutex | "
             "yield-spin over today | fairness today, yield-spin | CPU per op: std::mutex, today, yield-spin |",
             "|---:|---|---:|---:|---:|---|---|"]
    for workload in report.SHARED_WORKLOADS:
        for n in report.sizes_of(results, workload, TODAY):
            today, spin = Key(workload, TODAY, n), Key(workload, SPIN, n)
            fair = [f"{report.figure(results, k, FAIRNESS).median:.2f}" for k in (today, spin)]
            cpu = [figure_text(results, Key(workload, p, n), report.CPU_PER_OP, report.ns_text)
                   for p in (f"vector_{SPIN}", TODAY, SPIN)]
            lines.append(f"| {n} | {'yes' if workload == 'shared_work' else 'no'} | "
                         f"{cell(report.ratio(results, today, f'vector_{TODAY}', report.THROUGHPUT))} | "
                         f"{cell(report.ratio(results, spin, f'vector_{SPIN}', report.THROUGHPUT))} | "
                         f"{cell(report.ratio(results, spin, TODAY, report.THROUGHPUT))} | "
                         f"{', '.join(fair)} | {', '.join(cpu)} |")
    return lines


def verdicts(results, hardware):
    """Each keep criterion, met or missed, with the medians it rests on."""
    def medians(workload, peer, metric, sizes):
        return {n: r.median for n in sizes
                if (r := report.ratio(results, Key(workload, SPIN, n), peer, metric)) is not None}

    def listed(values, fmt="{:.2f}x"):
        return ", ".join(f"{fmt.format(v)} at {n}" for n, v in values.items())

    lines = []
    plain = medians("shared", TODAY, report.THROUGHPUT,
                    [n for n in report.sizes_of(results, "shared", SPIN) if n >= 2])
    lines.append(report.standing(min(plain.values()) >= SPIN_OVER_TODAY,
                                 f"no caller work, yield-spin over today's lock: {listed(plain)} threads "
                                 f"(criterion: at least {SPIN_OVER_TODAY:.1f}x from 2 threads up)"))
    work = medians("shared_work", TODAY, report.THROUGHPUT, report.sizes_of(results, "shared_work", SPIN))
    lines.append(report.standing(min(work.values()) >= SPIN_OVER_TODAY_WORK,
                                 f"with caller work, yield-spin over today's lock: {listed(work)} threads "
                                 f"(criterion: at least {SPIN_OVER_TODAY_WORK:.1f}x at every count)"))
    for workload in report.SHARED_WORKLOADS:
        fair = {n: report.figure(results, Key(workload, SPIN, n), FAIRNESS).median
                for n in (hardware, 4 * hardware) if Key(workload, SPIN, n) in results}
        lines.append(report.standing(min(fair.values()) >= FAIRNESS_LEAST,
                                     f"fairness, {report.work_label(workload)}, yield-spin: "
                                     f"{listed(fair, '{:.2f}')} threads (criterion: at least {FAIRNESS_LEAST})"))
    cpu = medians("shared", f"vector_{SPIN}", report.CPU_PER_OP, report.sizes_of(results, "shared", SPIN))
    lines.append(report.standing(min(cpu.values()) >= CPU_LEAST,
                                 f"CPU per operation, no caller work, std::mutex's over yield-spin's: "
                                 f"{listed(cpu)} threads (criterion: at least {CPU_LEAST:.1f}x)"))
    within = report.ratio(results, Key("within_capacity", SPIN, 0), TODAY, report.TIME_PER_ITEM)
    if within:
        lines.append(f"- uncontended, one thread within the capacity, yield-spin over today's lock per "
                     f"push + pop: {report.spread_text(within)}")
    return lines


def load_text(load):
    every = load[TODAY] + load[SPIN]
    return (f"other processes kept {statistics.median(every):.1f} CPUs busy during the runs (median; "
            f"{min(every):.1f} to {max(every):.1f})")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("today", type=Path, help="stack-bench built with today's lock")
    parser.add_argument("spin", type=Path, help="stack-bench built with LOCKSTACK_LOCK_SPIN=ON")
    parser.add_argument("--runs", type=int, default=3, help="full runs, each judged on its own")
    parser.add_argument("--rounds", type=int, default=9, help="rounds of each build in a run")
    parser.add_argument("--out", type=Path, default=Path("build/lock-trial"))
    args = parser.parse_args(argv)
    hardware = os.cpu_count() or 1
    work_rounds = 0
    pooled, pooled_load, report_lines = {}, {TODAY: [], SPIN: []}, []
    for run in range(args.runs):
        out_dir = args.out / f"run{run + 1}"
        out_dir.mkdir(parents=True, exist_ok=True)
        results, load, work_rounds = trial(args.today, args.spin, args.rounds, out_dir, work_rounds)
        for key, rounds in results.items():
            pooled.setdefault(key, {}).update({run * args.rounds + r: e for r, e in rounds.items()})
        for variant in load:
            pooled_load[variant] += load[variant]
        report_lines += [f"Run {run + 1} of {args.runs}, {args.rounds} rounds; {load_text(load)}.", ""]
        report_lines += table(results) + [""] + verdicts(results, hardware) + [""]
    report_lines += [f"All {args.runs} runs pooled, {args.runs * args.rounds} rounds; {load_text(pooled_load)}; "
                     f"caller's work {work_rounds} rounds.", ""]
    report_lines += table(pooled) + [""] + verdicts(pooled, hardware)
    text = "\n".join(report_lines) + "\n"
    (args.out / "trial.md").write_text(text)
    (args.out / "load.json").write_text(json.dumps(pooled_load))
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
