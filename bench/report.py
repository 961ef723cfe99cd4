#!/usr/bin/env python3
"""Turns stack-bench's JSON output into the README's table and chart data.

One row per workload: the stack's own figure, then for each peer the stack's
cost as a multiple of that peer's (time, time per operation, or bytes), so
that below 1.00 the stack does better. Every figure comes from the one run in
the JSON file: the median of its repetitions, or its only run.
"""

import argparse
import json
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

PEERS = ("vector", "deque", "lockfree", "floor")
PEER_TITLES = {
    "vector": "std::vector + mutex",
    "deque": "std::stack (deque) + mutex",
    "lockfree": "boost::lockfree::stack",
    "floor": "floor: lock + realloc",
}
NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# The goals, as the largest cost ratio each may reach.
WITHIN_CAPACITY_LIMIT = 1.10  # against the vector
GROWTH_LIMIT = 1.10  # against the floor
FLATNESS_LIMIT = 1.10  # slowest count's cost per item against the fastest's
SHARED_LIMIT = 1.00  # against the vector, at every thread count
SLOT_BYTES = 4


class ReportError(Exception):
    pass


@dataclass(frozen=True)
class Key:
    workload: str
    peer: str
    size: int  # the item count, or the thread count for the shared workload


def key_of(entry):
    parts = entry["run_name"].split("/")
    if len(parts) < 2:
        raise ReportError(f"not a workload/peer benchmark: {entry['run_name']}")
    if parts[0] == "shared":
        size = int(entry["threads"])
    else:
        size = int(parts[2]) if len(parts) > 2 and parts[2].isdigit() else 0
    return Key(parts[0], parts[1], size)


def load(document):
    """The figures of each benchmark: its median where it was repeated."""
    medians, singles = {}, {}
    for entry in document["benchmarks"]:
        if entry.get("error_occurred"):
            raise ReportError(f"{entry['name']} failed: {entry.get('error_message', '')}")
        if entry.get("run_type") == "aggregate":
            if entry.get("aggregate_name") == "median":
                medians[key_of(entry)] = entry
        else:
            singles.setdefault(key_of(entry), entry)
    return {**singles, **medians}


def ns(entry, field):
    return entry[field] * NS_PER_UNIT[entry["time_unit"]]


def per_item_ns(entry):
    return ns(entry, "cpu_time") / entry["items"]


def ops_per_second(entry):
    return entry["items_per_second"]


@dataclass
class Row:
    label: str
    stack: str
    ratios: dict  # peer -> the stack's cost over the peer's


def cost_row(results, key, label, cost, show):
    stack_cost = cost(results[key])
    ratios = {}
    for peer in PEERS:
        peer_key = Key(key.workload, peer, key.size)
        if peer_key in results:
            ratios[peer] = stack_cost / cost(results[peer_key])
    return Row(label, show(stack_cost), ratios)


def sizes_of(results, workload):
    return sorted({k.size for k in results if k.workload == workload and k.peer == "stack"})


def count_label(count):
    exponent = len(str(count)) - 1
    return f"10^{exponent}" if count == 10**exponent and count >= 1000 else str(count)


def rows_of(results):
    rows = []
    for key in (k for k in results if k.workload == "within_capacity" and k.peer == "stack"):
        items = int(results[key]["items"])
        rows.append(cost_row(results, key, f"push + pop within the capacity ({items} slots), per pair",
                             per_item_ns, lambda v: f"{v:.1f} ns"))
    for count in sizes_of(results, "growth"):
        rows.append(cost_row(results, Key("growth", "stack", count),
                             f"growth from 1 to {count_label(count)} and back, per push + pop",
                             per_item_ns, lambda v: f"{v:.1f} ns"))
    for count in sizes_of(results, "pop_all"):
        rows.append(cost_row(results, Key("pop_all", "stack", count),
                             f"popAll of {count_label(count)} items",
                             lambda e: ns(e, "real_time"), lambda v: f"{v:.0f} ns"))
    for threads in sizes_of(results, "shared"):
        rows.append(cost_row(results, Key("shared", "stack", threads),
                             f"{threads} thread{'s' if threads > 1 else ''} sharing one stack, push + pop",
                             lambda e: 1.0 / ops_per_second(e), lambda v: f"{1e-6 / v:.1f} M ops/s"))
    for count in sizes_of(results, "memory"):
        rows.append(cost_row(results, Key("memory", "stack", count),
                             f"heap held at {count_label(count)} items",
                             lambda e: e["bytes_full"], lambda v: f"{v / count:.2f} B/item"))
    for count in sizes_of(results, "memory"):
        rows.append(cost_row(results, Key("memory", "stack", count),
                             f"heap held after popping {count_label(count)} items back to none",
                             lambda e: e["bytes_drained"], lambda v: f"{v:.0f} B"))
    return rows


def stack_ratios(results, workload, peer):
    """The stack's cost over the peer's at each size of the workload."""
    cost = (lambda e: 1.0 / ops_per_second(e)) if workload == "shared" else per_item_ns
    return {size: cost(results[Key(workload, "stack", size)]) / cost(results[Key(workload, peer, size)])
            for size in sizes_of(results, workload)}


def at_each(ratios, size_label):
    return ", ".join(f"{ratio:.2f}x at {size_label(size)}" for size, ratio in ratios.items())


def standing(met, text):
    return f"- {'met' if met else 'missed'}: {text}"


def goals_of(results):
    lines = []
    within = stack_ratios(results, "within_capacity", "vector")
    if within:
        worst = max(within.values())
        lines.append(standing(worst <= WITHIN_CAPACITY_LIMIT,
                              f"within the capacity, {worst:.2f}x the vector's time per push + pop "
                              f"(goal: at most {WITHIN_CAPACITY_LIMIT:.2f}x)"))
    growth = stack_ratios(results, "growth", "floor")
    if growth:
        lines.append(standing(max(growth.values()) <= GROWTH_LIMIT,
                              f"growth, {at_each(growth, count_label)} the floor's time per item "
                              f"(goal: at most {GROWTH_LIMIT:.2f}x)"))
        per_item = [per_item_ns(results[Key("growth", "stack", n)]) for n in growth]
        spread = max(per_item) / min(per_item)
        lines.append(standing(spread <= FLATNESS_LIMIT,
                              f"growth is flat: from {count_label(min(growth))} to {count_label(max(growth))} "
                              f"items the cost per item spans {spread:.2f}x "
                              f"({min(per_item):.1f} to {max(per_item):.1f} ns; goal: at most {FLATNESS_LIMIT:.2f}x)"))
    shared = stack_ratios(results, "shared", "vector")
    if shared:
        throughput = {threads: 1 / ratio for threads, ratio in shared.items()}
        lines.append(standing(max(shared.values()) <= SHARED_LIMIT,
                              f"shared by threads, the stack's throughput is {at_each(throughput, str)} "
                              f"thread(s) the vector's (goal: at least 1.00x at every count)"))
    memory = [(n, results[Key("memory", "stack", n)]) for n in sizes_of(results, "memory")]
    if memory:
        off = [n for n, e in memory if not exact_slots(e)]
        lines.append(standing(not off,
                              "memory, exactly 4 bytes per item above the capacity at every count"
                              + (f" (not at {', '.join(count_label(n) for n in off)})" if off else "")))
    return lines


def exact_slots(entry):
    items, capacity = int(entry["items"]), int(entry["capacity"])
    return (entry["bytes_full"] == SLOT_BYTES * max(items, capacity)
            and entry["bytes_drained"] == SLOT_BYTES * capacity)


def ratio_text(ratio):
    # Two decimals would show a stack a thousand times smaller as 0.00x.
    if ratio >= 0.1:
        return f"{ratio:.2f}x"
    return f"1/{1 / ratio:.0f}x" if ratio < 0.01 else f"{ratio:.3f}x"


def render(document, commit=None):
    results = load(document)
    context = document["context"]
    repetitions = max(int(e.get("repetitions", 1)) for e in document["benchmarks"])
    header = ["workload", "stack"] + [PEER_TITLES[p] for p in PEERS]
    lines = [
        f"Run on {context['num_cpus']} hardware threads, {context['date']}"
        + (f", code at {commit}" if commit else "")
        + f"; the median of {repetitions} repetition{'s' if repetitions > 1 else ''}.",
        "",
        "The peer columns give the stack's cost over the peer's, from the same run: its time, time "
        "per operation (the inverse of throughput) or bytes. Below 1.00x the stack does better. "
        "Single-thread times are CPU time; popAll is the wall time of the call alone; "
        "throughput is wall time across all threads.",
        "",
        "| " + " | ".join(header) + " |",
        "|" + "|".join(["---"] + ["---:"] * (len(header) - 1)) + "|",
    ]
    for row in rows_of(results):
        ratios = [ratio_text(row.ratios[p]) if p in row.ratios else "-" for p in PEERS]
        lines.append("| " + " | ".join([row.label, row.stack] + ratios) + " |")
    lines += ["", "Goals, from this run:", ""] + goals_of(results)
    return "\n".join(lines) + "\n"


def throughput_data(document):
    """Threads, then each stack's millions of operations per second."""
    results = load(document)
    names = ("stack",) + PEERS
    lines = ["threads " + " ".join(names)]
    for threads in sizes_of(results, "shared"):
        figures = [results.get(Key("shared", name, threads)) for name in names]
        lines.append(" ".join([str(threads)] + [f"{ops_per_second(e) / 1e6:.3f}" if e else "NaN" for e in figures]))
    return "\n".join(lines) + "\n"


def draw_chart(data_path, chart_path, title):
    script = Path(__file__).with_name("throughput.gp")
    subprocess.run(["gnuplot", "-e", f"data='{data_path}'; chart='{chart_path}'; heading='{title}'", str(script)],
                   check=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", type=Path, help="stack-bench's --benchmark_out JSON")
    parser.add_argument("--table", type=Path, help="write the table here as well as to standard output")
    parser.add_argument("--chart", type=Path, help="draw throughput against threads into this PNG (gnuplot)")
    parser.add_argument("--commit", help="the code the run measured, named in the table")
    args = parser.parse_args(argv)
    try:
        document = json.loads(args.results.read_text())
        table = render(document, args.commit)
    except (ReportError, KeyError, ValueError) as error:
        print(f"report: {args.results}: {error}", file=sys.stderr)
        return 1
    sys.stdout.write(table)
    if args.table:
        args.table.parent.mkdir(parents=True, exist_ok=True)
        args.table.write_text(table)
    if args.chart:
        data = args.results.with_suffix(".throughput.dat")
        data.write_text(throughput_data(document))
        context = document["context"]
        draw_chart(data, args.chart, f"{context['num_cpus']} hardware threads, {context['date'][:10]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
