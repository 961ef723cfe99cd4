#!/usr/bin/env python3
"""Turns stack-bench's JSON output into the README's tables and chart data.

Every ratio reads one way: how many times better the stack does than the
peer (the peer's time over the stack's, the stack's throughput over the
peer's, the peer's bytes over the stack's), so that above 1.00x the stack
does better. The benchmark interleaves its repetitions in rounds, one
repetition of every benchmark a round; a ratio is the median of the ratios
of the rounds, and its spread is their lowest and highest. Every figure comes
from the one run in the JSON file, except for the closing section on designs
that were tried and not kept (docs/bench-tried.md), which is copied in as it
stands, so that a new run does not lose it.
"""

import argparse
import json
import statistics
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

PEERS = ("vector", "absl", "deque", "lockfree", "floor")
PEER_TITLES = {
    "vector": "std::vector + std::mutex",
    "absl": "std::vector + absl::Mutex",
    "deque": "std::stack (deque) + std::mutex",
    "lockfree": "boost::lockfree::stack",
    "floor": "floor: lock + realloc",
}
# The stacks whose behaviour under contention the second table sets side by side.
CONTENDERS = ("stack", "vector", "absl")
CONTENDER_TITLES = {"stack": "stack", "vector": "vector + std::mutex", "absl": "vector + absl::Mutex"}
CHART_STACKS = ("stack", "vector", "absl", "lockfree", "floor")
NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
SHARED_WORKLOADS = ("shared", "shared_work")
# Batches: the stack's pushMany and popMany beside the same items moved one
# call at a time, and the peers' own batches.
BATCH_PEERS = ("stack_single", "vector", "vector_single", "lockfree")
BATCH_TITLES = {
    "stack_single": "stack, one item a call",
    "vector": "vector + std::mutex, a range a hold",
    "vector_single": "vector + std::mutex, one item a call",
    "lockfree": "boost::lockfree::stack, range push",
}
# Waiting consumers: the stack's waitPop beside polling its tryPop with a
# yield, and a vector behind a mutex with a condition variable.
WAITERS = ("stack", "stack_polling", "vector_condvar")
WAITER_TITLES = {
    "stack": "stack, waitPop",
    "stack_polling": "stack, tryPop + yield",
    "vector_condvar": "vector + std::mutex + std::condition_variable",
}
WAITING_WORKLOADS = ("idle", "handoff")

# The goals, each as the least ratio (the stack's advantage) it asks for.
WITHIN_CAPACITY_GOAL = 1 / 0.60  # against the vector: at most 0.60 times its time
SHARED_GOAL = 1.5  # against the vector, no caller work, 2 to 4x the hardware threads
SHARED_WORK_GOAL = 1.0  # against the vector, with caller work, every count
FAIRNESS_GOAL = 0.5  # the fewest operations of a thread over the mean
WORST_WAIT_GOAL = 0.5  # against the vector: at most twice its worst wait
CPU_GOAL = 1.0  # against the vector, no caller work, every count
BATCH_GOAL = 10.0  # batches of 64 at the hardware threads, against the vector's single calls
BATCH_GOAL_SIZE = 64
GROWTH_GOAL = 0.95  # against the floor: at least 0.95 times its speed, linked either way
FLATNESS_LIMIT = 1.10  # slowest count's cost per item over the fastest's
SLOT_BYTES = 4
# The growth workload runs the stack twice: as stack-bench links it, from the
# static library, and as a program takes it from liblockstack.so (a module
# that stack-bench loads); each against the same floor, in the same rounds.
GROWTH_STACKS = (("stack", "", "linked statically"), ("stack_shared", ", shared library", "from the shared library"))
# The worklist's traversal: the stack with its capacity reserved to the
# vertex count (the stack of the goals), the stack at a capacity of 1024,
# the hand-written worklist and oneTBB.
TRAVERSERS = ("stack", "stack_1024", "condvar", "tbb")
TRAVERSER_TITLES = {
    "stack": "stack, capacity reserved",
    "stack_1024": "stack, capacity 1024",
    "condvar": "hand-written: vector + std::mutex + std::condition_variable",
    "tbb": "oneTBB parallel_for_each + feeder",
}
TRAVERSER_SHORT = {"stack_1024": "capacity 1024", "condvar": "hand-written", "tbb": "oneTBB"}
TRAVERSAL_GOALS = {1: 1.0, 4: 1.2, 8: 1.2}  # the reserved stack against the hand-written
# The batch loop: a take of up to N vertices a lock hold, measured at each N
# beside the sequential traversal, whose time over the threads is the limit.
BATCH_TAKES = (16, 64, 256, 1024)
README_BATCH = 1024  # the take the README recommends, the one the goals are about
SEQUENTIAL = "sequential"
# The same sequential traversal in the batch loop's order, beside the limit.
SEQUENTIAL_IN_TAKES = "sequential_256"
# A per-thread handle over the stack, tried beside the batch loop
# (bench/local_worklist.hpp; docs/bench-tried.md).
HANDLE = "handle_256"
HANDLE_TITLE = "per-thread handle, 256 local"
BATCH_PEERS_OF_LOOP = (("stack", "one at a time"), ("condvar", "hand-written"), ("tbb", "oneTBB"))
BATCH_SPEEDUP_GOAL = 1.0  # its own time at 1 thread over its time at 2, 4, 8 and 15
LIMIT_GOALS = {8: 0.5, 15: 0.45}  # its share of the limit
BATCH_AGAINST_HAND_WRITTEN_GOAL = 1.0  # at 1 thread
# The pipeline: two stages of threads, one worklist between them.
PIPELINERS = ("stack_wait_pop", "stack_batch", "condvar", "tbb")
PIPELINER_TITLES = {
    "stack_wait_pop": "stack, waitPop()",
    "stack_batch": "stack, waitPopMany(64)",
    "condvar": "hand-written: vector + std::mutex + std::condition_variable",
    "tbb": "oneTBB concurrent_bounded_queue",
}
PIPELINE_GOALS = {1: 1.0, 4: 1.2, 8: 1.2}  # waitPop against the hand-written queue
TAKES = (("wait_pop", "waitPop()"), ("wait_pop_timed", "waitPop(1 s)"))
TAKE_GOAL = 0.95  # against push + tryPop: within 5%
SHUTDOWN_PEERS = (("stack", "stack, close()"), ("condvar", "hand-written: flag + notify_all"))
WORKLIST_WORKLOADS = ("traversal", "take", "shutdown", "pipeline")
# In a table made from an earlier one (--merge-into), the worklist rows of a
# later run stand under this heading, before the designs tried.
WORKLIST_HEADING = "## The worklist rows, from a run of their own"
TRIED_HEADING = "## What we tried"
# Designs measured on their own and not kept, with their figures: written by
# hand, appended to every table.
TRIED = Path(__file__).resolve().parent.parent / "docs" / "bench-tried.md"


class ReportError(Exception):
    pass


@dataclass(frozen=True)
class Key:
    workload: str
    peer: str
    size: int  # the item count, or the thread count for the shared and batch workloads


def key_of(entry):
    parts = entry["run_name"].split("/")
    if len(parts) < 2:
        raise ReportError(f"not a workload/peer benchmark: {entry['run_name']}")
    if parts[0] in SHARED_WORKLOADS or is_batch(parts[0]):
        size = int(entry["threads"])
    else:
        size = int(parts[2]) if len(parts) > 2 and parts[2].isdigit() else 0
    return Key(parts[0], parts[1], size)


def is_batch(workload):
    return workload.startswith("batch") and workload[5:].isdigit()


def batch_sizes(results):
    return sorted({int(k.workload[5:]) for k in results if is_batch(k.workload)})


# A growth round (growth/round/COUNT) is one benchmark that times every stack
# of the row in turn, and gives each one's time per push + pop as a counter.
GROWTH_ROUND = "round"
PER_PAIR_PREFIX = "ns_per_pair_"


def growth_entries(entry):
    """A growth round (or a take round) as one entry per stack, as if each
    had run alone in that round: (stack, entry) pairs."""
    items = entry["items"]
    for field, value in entry.items():
        if field.startswith(PER_PAIR_PREFIX):
            yield field[len(PER_PAIR_PREFIX):], {"cpu_time": value * items, "time_unit": "ns", "items": items}


# A traversal round (traversal/round/THREADS) times every variant of the
# worklist at one thread count in turn, and gives each one's wall time in
# milliseconds as a counter.
WALL_MS_PREFIX = "ms_"


def traversal_entries(entry):
    for field, value in entry.items():
        if field.startswith(WALL_MS_PREFIX):
            yield field[len(WALL_MS_PREFIX):], {"real_time": value, "time_unit": "ms", "vertices": entry["vertices"]}


# Workloads whose rounds hold every variant of the row, each with its counters.
def pipeline_entries(entry):
    for field, value in entry.items():
        if field.startswith(WALL_MS_PREFIX):
            yield field[len(WALL_MS_PREFIX):], {"real_time": value, "time_unit": "ms", "items": entry["items"]}


ROUND_WORKLOADS = {"growth": growth_entries, "take": growth_entries, "traversal": traversal_entries,
                   "pipeline": pipeline_entries}


def load(document):
    """Each benchmark's repetitions, by round: {Key: {round: entry}}."""
    results = {}
    for entry in document["benchmarks"]:
        if entry.get("error_occurred"):
            raise ReportError(f"{entry['name']} failed: {entry.get('error_message', '')}")
        if entry.get("run_type", "iteration") != "iteration":
            continue  # the benchmark's own aggregates: the rounds give more
        key, round_ = key_of(entry), int(entry.get("repetition_index", 0)) + entry.get("round_offset", 0)
        if key.workload in ROUND_WORKLOADS and key.peer == GROWTH_ROUND:
            for stack, timed in ROUND_WORKLOADS[key.workload](entry):
                results.setdefault(Key(key.workload, stack, key.size), {})[round_] = timed
        else:
            results.setdefault(key, {})[round_] = entry
    return results


@dataclass(frozen=True)
class Metric:
    value: object  # entry -> number
    higher_is_better: bool


def ns(entry, field):
    return entry[field] * NS_PER_UNIT[entry["time_unit"]]


TIME_PER_ITEM = Metric(lambda e: ns(e, "cpu_time") / e["items"], False)
CALL_TIME = Metric(lambda e: ns(e, "real_time"), False)
THROUGHPUT = Metric(lambda e: e["ops_per_second"], True)
ITEMS = Metric(lambda e: e["items_per_second"], True)
CPU_PER_OP = Metric(lambda e: e["cpu_ns_per_op"], False)
WORST_WAIT = Metric(lambda e: e["wait_max_ns"], False)
P99_WAIT = Metric(lambda e: e["wait_p99_ns"], False)
BYTES_FULL = Metric(lambda e: e["bytes_full"], False)
BYTES_DRAINED = Metric(lambda e: e["bytes_drained"], False)
IDLE_CPU = Metric(lambda e: e["cpu_seconds_per_second"], False)
HANDOFF_P50 = Metric(lambda e: e["latency_p50_ns"], False)
HANDOFF_P99 = Metric(lambda e: e["latency_p99_ns"], False)
WALL_TIME = Metric(lambda e: ns(e, "real_time"), False)


@dataclass(frozen=True)
class Spread:
    median: float
    low: float
    high: float
    rounds: int


def spread_of(values):
    if not values:
        raise ReportError("no rounds to compare")
    return Spread(statistics.median(values), min(values), max(values), len(values))


def figure(results, key, metric):
    """The median of the key's rounds, with their spread."""
    return spread_of([metric.value(e) for e in results[key].values()])


def advantage(stack_value, peer_value, metric):
    if metric.higher_is_better:
        return stack_value / peer_value if peer_value else float("inf")
    return peer_value / stack_value if stack_value else float("inf")


def ratio(results, key, peer, metric):
    """How many times better the stack does than `peer`, round by round;
    None where the peer did not run."""
    peer_key = Key(key.workload, peer, key.size)
    if key not in results or peer_key not in results:
        return None
    stack_rounds, peer_rounds = results[key], results[peer_key]
    paired = sorted(set(stack_rounds) & set(peer_rounds))
    if not paired:
        return None
    return spread_of([advantage(metric.value(stack_rounds[r]), metric.value(peer_rounds[r]), metric)
                      for r in paired])


def sizes_of(results, workload, peer="stack"):
    return sorted({k.size for k in results if k.workload == workload and k.peer == peer})


def count_label(count):
    exponent = len(str(count)) - 1
    return f"10^{exponent}" if count == 10**exponent and count >= 1000 else str(count)


def threads_label(threads):
    return f"{threads} thread{'s' if threads > 1 else ''}"


def times_text(value):
    # Two decimals would show a stack a thousand times better as 1000.00x,
    # and a thousand times worse as 0.00x.
    if value >= 100:
        return f"{value:.0f}x"
    if value >= 0.1:
        return f"{value:.2f}x"
    return f"1/{1 / value:.0f}x" if value < 0.01 else f"{value:.3f}x"


def spread_text(spread):
    if spread.rounds < 2:
        return times_text(spread.median)
    return f"{times_text(spread.median)} ({times_text(spread.low)} to {times_text(spread.high)})"


def ns_text(value):
    if value >= 1e6:
        return f"{value / 1e6:.1f} ms"
    if value >= 1e3:
        return f"{value / 1e3:.1f} us"
    return f"{value:.0f} ns" if value >= 100 else f"{value:.1f} ns"


def ops_text(value):
    return f"{value / 1e6:.1f} M ops/s"


def items_text(value):
    return f"{value / 1e6:.0f} M items/s"


def cpu_text(value):
    return f"{value:.3f} CPU-s/s" if value >= 0.01 else f"{value * 1e3:.2f} CPU-ms/s"


def figure_text(spread, show):
    """A median with the lowest and highest of its rounds."""
    if spread.rounds < 2:
        return show(spread.median)
    return f"{show(spread.median)} ({show(spread.low)} to {show(spread.high)})"


@dataclass
class Row:
    label: str
    stack: str
    ratios: dict  # peer -> Spread


def row(results, key, label, metric, show):
    ratios = {p: r for p in PEERS if (r := ratio(results, key, p, metric)) is not None}
    return Row(label, show(figure(results, key, metric).median), ratios)


def work_label(workload):
    return "with caller work" if workload == "shared_work" else "no caller work"


def rows_of(results):
    rows = []
    for key in (k for k in results if k.workload == "within_capacity" and k.peer == "stack"):
        items = int(next(iter(results[key].values()))["items"])
        rows.append(row(results, key, f"push + pop within the capacity ({items} slots), per pair",
                        TIME_PER_ITEM, ns_text))
    for count in sorted({k.size for k in results if k.workload == "growth"}):
        for stack, label_end, _ in GROWTH_STACKS:
            if Key("growth", stack, count) in results:
                rows.append(row(results, Key("growth", stack, count),
                                f"growth from 1 to {count_label(count)} and back, per push + pop{label_end}",
                                TIME_PER_ITEM, ns_text))
    for count in sizes_of(results, "pop_all"):
        rows.append(row(results, Key("pop_all", "stack", count), f"popAll of {count_label(count)} items",
                        CALL_TIME, ns_text))
    for workload in SHARED_WORKLOADS:
        for threads in sizes_of(results, workload):
            rows.append(row(results, Key(workload, "stack", threads),
                            f"{threads_label(threads)} sharing one stack, {work_label(workload)}",
                            THROUGHPUT, ops_text))
    for count in sizes_of(results, "memory"):
        rows.append(row(results, Key("memory", "stack", count), f"heap held at {count_label(count)} items",
                        BYTES_FULL, lambda v, n=count: f"{v / n:.2f} B/item"))
    for count in sizes_of(results, "memory"):
        rows.append(row(results, Key("memory", "stack", count),
                        f"heap held after popping {count_label(count)} items back to none",
                        BYTES_DRAINED, lambda v: f"{v:.0f} B"))
    return rows


def contention_lines(results):
    header = ["threads", "caller work", "lock", "throughput", "ops max/min", "ops min/mean",
              "p99 wait", "worst wait", "CPU per op"]
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join(["---:", "---", "---"] + ["---:"] * 6) + "|"]
    for workload in SHARED_WORKLOADS:
        for threads in sizes_of(results, workload):
            for name in CONTENDERS:
                key = Key(workload, name, threads)
                if key not in results:
                    continue
                fig = lambda field: statistics.median(e[field] for e in results[key].values())
                lines.append("| " + " | ".join([
                    str(threads), "yes" if workload == "shared_work" else "no", CONTENDER_TITLES[name],
                    ops_text(fig("ops_per_second")), f"{fig('fair_max_min'):.2f}", f"{fig('fair_min_mean'):.2f}",
                    ns_text(fig("wait_p99_ns")), ns_text(fig("wait_max_ns")), ns_text(fig("cpu_ns_per_op")),
                ]) + " |")
    return lines


def layout_lines(results):
    """The floor with its lock beside the fields against the floor with its
    lock on a cache line of its own; above 1.00x, beside does better."""
    lines = ["| threads | caller work | lock beside the fields | lock on its own line | beside over own line |",
             "|---:|---|---:|---:|---:|"]
    for workload in SHARED_WORKLOADS:
        for threads in sizes_of(results, workload, "floor_own_line"):
            beside, own = Key(workload, "floor", threads), Key(workload, "floor_own_line", threads)
            if beside not in results:
                continue
            lines.append(f"| {threads} | {'yes' if workload == 'shared_work' else 'no'} | "
                         f"{ops_text(figure(results, beside, THROUGHPUT).median)} | "
                         f"{ops_text(figure(results, own, THROUGHPUT).median)} | "
                         f"{spread_text(ratio(results, beside, 'floor_own_line', THROUGHPUT))} |")
    return lines


def batch_lines(results):
    peers = [p for p in BATCH_PEERS if any(k.peer == p and is_batch(k.workload) for k in results)]
    lines = ["| batch | threads | stack, pushMany + popMany | " + " | ".join(BATCH_TITLES[p] for p in peers) + " |",
             "|---:|---:|---:|" + "---:|" * len(peers)]
    for size in batch_sizes(results):
        workload = f"batch{size}"
        for threads in sizes_of(results, workload):
            key = Key(workload, "stack", threads)
            cells = [spread_text(r) if (r := ratio(results, key, p, ITEMS)) else "-" for p in peers]
            lines.append(f"| {size} | {threads} | {items_text(figure(results, key, ITEMS).median)} | "
                         + " | ".join(cells) + " |")
    return lines


def waiting_lines(results):
    peers = [p for p in WAITERS if any(k.workload in WAITING_WORKLOADS and k.peer == p for k in results)]
    lines = ["| waiting | " + " | ".join(WAITER_TITLES[p] for p in peers) + " |", "|---|" + "---:|" * len(peers)]
    idle = [e for k, r in results.items() if k.workload == "idle" for e in r.values()]
    consumers = int(idle[0]["consumers"]) if idle else 0
    rows = [("idle", f"CPU of {consumers} idle consumers, per second of wall time", IDLE_CPU, cpu_text),
            ("handoff", "hand-off from a push to a sleeping consumer, p50", HANDOFF_P50, ns_text),
            ("handoff", "hand-off from a push to a sleeping consumer, p99", HANDOFF_P99, ns_text)]
    for workload, label, metric, show in rows:
        cells = [figure_text(figure(results, Key(workload, p, 0), metric), show)
                 if Key(workload, p, 0) in results else "-" for p in peers]
        if any(cell != "-" for cell in cells):
            lines.append(f"| {label} | " + " | ".join(cells) + " |")
    return lines


def ms_text(value):
    return f"{value / 1e6:.0f} ms" if value >= 1e7 else f"{value / 1e6:.1f} ms"


def traversal_lines(results):
    peers = [p for p in TRAVERSERS if any(k.workload == "traversal" and k.peer == p for k in results)]
    others = [p for p in peers if p != "stack"]
    lines = ["| threads | " + " | ".join(TRAVERSER_TITLES[p] for p in peers) + " | "
             + " | ".join(f"reserved against {TRAVERSER_SHORT[p]}" for p in others) + " |",
             "|---:|" + "---:|" * (len(peers) + len(others))]
    for threads in sizes_of(results, "traversal"):
        key = Key("traversal", "stack", threads)
        times = [figure_text(figure(results, Key("traversal", p, threads), WALL_TIME), ms_text)
                 if Key("traversal", p, threads) in results else "-" for p in peers]
        ratios = [spread_text(r) if (r := ratio(results, key, p, WALL_TIME)) else "-" for p in others]
        lines.append(f"| {threads} | " + " | ".join(times + ratios) + " |")
    return lines


def batch_name(size):
    return f"batch_{size}"


def paired(results, key, other, value):
    """value(this round's entry, the other's) for each round both ran."""
    if key not in results or other not in results:
        return None
    rounds = sorted(set(results[key]) & set(results[other]))
    return spread_of([value(results[key][r], results[other][r]) for r in rounds]) if rounds else None


def share_of_limit(results, variant, threads):
    """The limit (the sequential time over the threads) over `variant`'s
    time, round by round: 1.0 would be a perfect speed-up."""
    return paired(results, Key("traversal", variant, threads), Key("traversal", SEQUENTIAL, threads),
                  lambda batch, sequential: WALL_TIME.value(sequential) / threads / WALL_TIME.value(batch))


def speedup(results, size, threads):
    """The batch loop's time at 1 thread over its time at `threads`, the
    rounds paired by their number."""
    return paired(results, Key("traversal", batch_name(size), threads), Key("traversal", batch_name(size), 1),
                  lambda many, one: WALL_TIME.value(one) / WALL_TIME.value(many))


def share_text(spread):
    if spread is None:
        return "-"
    return f"{spread.median:.2f}" if spread.rounds < 2 else f"{spread.median:.2f} ({spread.low:.2f} to {spread.high:.2f})"


def loops_of(results):
    """The batch loops and the handle that ran, as (variant, title)."""
    return [(name, title) for name, title in [(batch_name(n), f"batch loop, {n} a take") for n in BATCH_TAKES]
            + [(HANDLE, HANDLE_TITLE)] if any(k.workload == "traversal" and k.peer == name for k in results)]


def batch_loop_lines(results):
    loops = loops_of(results)
    if not loops:
        return []
    counts = sizes_of(results, "traversal", loops[0][0])
    in_takes = [(SEQUENTIAL_IN_TAKES, "sequential in takes of 256, one thread")] \
        if any(k.workload == "traversal" and k.peer == SEQUENTIAL_IN_TAKES for k in results) else []
    times = ["| threads | limit: sequential / threads | " + " | ".join(t for _, t in loops + in_takes) + " |",
             "|---:|" + "---:|" * (len(loops) + len(in_takes) + 1)]
    for threads in counts:
        sequential = Key("traversal", SEQUENTIAL, threads)
        limit = (figure_text(figure(results, sequential, Metric(lambda e, t=threads: WALL_TIME.value(e) / t, False)),
                             ms_text) if sequential in results else "-")
        cells = [figure_text(figure(results, Key("traversal", v, threads), WALL_TIME), ms_text)
                 if Key("traversal", v, threads) in results else "-" for v, _ in loops + in_takes]
        times.append(f"| {threads} | {limit} | " + " | ".join(cells) + " |")
    readme = batch_name(README_BATCH)
    peers = [(p, t) for p, t in BATCH_PEERS_OF_LOOP + ((HANDLE, "the handle"),)
             if any(k.workload == "traversal" and k.peer == p for k in results)]
    shares = ["| threads | " + " | ".join(f"share of the limit, {t}" for _, t in loops) + " | "
              + " | ".join(f"{README_BATCH} a take against {t}" for _, t in peers)
              + f" | {README_BATCH} a take, its time at 1 thread over this |",
              "|---:|" + "---:|" * (len(loops) + len(peers) + 1)]
    for threads in counts:
        key = Key("traversal", readme, threads)
        cells = [share_text(share_of_limit(results, v, threads)) for v, _ in loops]
        cells += [spread_text(r) if (r := ratio(results, key, p, WALL_TIME)) else "-" for p, _ in peers]
        cells.append(spread_text(r) if (r := speedup(results, README_BATCH, threads)) else "-")
        shares.append(f"| {threads} | " + " | ".join(cells) + " |")
    return times + [""] + shares


def futex_of(futex, variant, threads):
    counts = (futex or {}).get("futex_calls_per_item", {}).get(variant, {}).get(str(threads))
    if counts is None:
        return None
    return Spread(counts["median"], counts["low"], counts["high"], futex.get("runs", 1))


def calls_text(spread):
    if spread is None:
        return "-"
    show = lambda v: f"{v:.3f}" if v < 10 else f"{v:.1f}"
    return show(spread.median) if spread.rounds < 2 else f"{show(spread.median)} ({show(spread.low)} to {show(spread.high)})"


def pipeline_lines(results, futex=None):
    peers = [p for p in PIPELINERS if any(k.workload == "pipeline" and k.peer == p for k in results)]
    if "stack_wait_pop" not in peers:
        return []
    against = [(s, p) for s in ("stack_wait_pop", "stack_batch") for p in ("condvar", "tbb") if s in peers and p in peers]
    header = ["threads"] + [PIPELINER_TITLES[p] for p in peers]
    header += [f"{'waitPop()' if s == 'stack_wait_pop' else 'batches'} against "
               f"{'hand-written' if p == 'condvar' else 'oneTBB'}" for s, p in against]
    if futex:
        header += [f"futex calls an item: {PIPELINER_TITLES[p]}" for p in peers]
    lines = ["| " + " | ".join(header) + " |", "|---:|" + "---:|" * (len(header) - 1)]
    for threads in sizes_of(results, "pipeline", "stack_wait_pop"):
        cells = [figure_text(figure(results, Key("pipeline", p, threads), WALL_TIME), ms_text)
                 if Key("pipeline", p, threads) in results else "-" for p in peers]
        cells += [spread_text(r) if (r := ratio(results, Key("pipeline", s, threads), p, WALL_TIME)) else "-"
                  for s, p in against]
        if futex:
            cells += [calls_text(futex_of(futex, p, threads)) for p in peers]
        lines.append(f"| {threads} | " + " | ".join(cells) + " |")
    return lines


def take_lines(results):
    base = Key("take", "try_pop", 0)
    if base not in results:
        return []
    lines = ["| push + take within the capacity (64 slots), per pair | CPU time | tryPop()'s time over its |",
             "|---|---:|---:|",
             f"| push + tryPop() | {ns_text(figure(results, base, TIME_PER_ITEM).median)} | |"]
    for name, call in TAKES:
        key = Key("take", name, 0)
        if key in results:
            lines.append(f"| push + {call} | {ns_text(figure(results, key, TIME_PER_ITEM).median)} | "
                         f"{spread_text(ratio(results, key, 'try_pop', TIME_PER_ITEM))} |")
    return lines


def shutdown_lines(results):
    peers = [(p, t) for p, t in SHUTDOWN_PEERS if Key("shutdown", p, 0) in results]
    if not peers:
        return []
    sleepers = int(next(iter(results[Key("shutdown", peers[0][0], 0)].values()))["sleepers"])
    lines = ["| from the close to the return of the last of " + f"{sleepers} sleeping waiters | "
             + " | ".join(t for _, t in peers) + " |", "|---|" + "---:|" * len(peers)]
    for label, metric in (("p50", HANDOFF_P50), ("p99", HANDOFF_P99)):
        cells = [figure_text(figure(results, Key("shutdown", p, 0), metric), ns_text) for p, _ in peers]
        lines.append(f"| {label} | " + " | ".join(cells) + " |")
    return lines


def worklist_sections(results, futex=None):
    lines = []
    traversal = traversal_lines(results)
    if len(traversal) > 2:
        vertices = int(next(iter(next(r for k, r in results.items() if k.workload == "traversal").values()))["vertices"])
        lines += ["", "Threads sharing one worklist: a depth-first traversal of a generated graph of "
                  f"{count_label(vertices)} vertices, "
                  "0 to 4 edges each (fixed seed), from vertex 0, wall time of the whole traversal, medians of the "
                  "rounds with their lowest and highest; a round times every variant at one thread count in turn. "
                  "In this table the stack takes one vertex a lock hold, as the hand-written worklist does (a "
                  "thread keeps one new neighbour and pushes the rest in one pushMany). The ratio columns say how many times faster the stack with its capacity reserved is than the "
                  "peer (the peer's time over the stack's, round by round).", ""] + traversal
    batches = batch_loop_lines(results)
    if batches:
        lines += ["", "The batch loop on the same graph, in the same rounds: a thread takes up to N vertices in one "
                  "lock hold (waitPopMany), visits them all and pushes every new neighbour in one pushMany; the "
                  "per-thread handle is a trial (docs/bench-tried.md). The limit is the plain sequential traversal (a std::vector and a "
                  "plain array of flags, one thread) over the thread count; a share of the limit is the limit "
                  "over the loop's time, round by round, 1.00 a perfect speed-up. The ratio columns are the "
                  "peer's time over the loop's, round by round.", ""] + batches
    pipeline = pipeline_lines(results, futex)
    if pipeline:
        items = int(next(iter(next(r for k, r in results.items() if k.workload == "pipeline").values()))["items"])
        lines += ["", f"A pipeline of two stages: T producers push {count_label(items)} items in all, one at a "
                  "time, onto one worklist (capacity reserved), while T consumers take them, one at a time "
                  "with waitPop() or up to 64 a hold with waitPopMany; once every producer has returned the worklist is "
                  "closed (the hand-written queue's flag and notify_all; for oneTBB, one end item a "
                  "consumer). Wall time from the start to the return of the last consumer, medians of the "
                  "rounds with their lowest and highest; the ratio columns are the peer's time over the "
                  "stack's, round by round."
                  + (" The futex system calls an item were counted by the kernel (perf stat -e "
                     "syscalls:sys_enter_futex, every thread of the process), in separate runs of each "
                     f"variant alone (bench/futex_count.py, {futex.get('runs', 1)} "
                     f"run{'s' if futex.get('runs', 1) != 1 else ''} of each, median with lowest and highest), less the calls of the same program run with no benchmark."
                     if futex else ""), ""] + pipeline
    take = take_lines(results)
    if take:
        lines += ["", "waitPop() beside tryPop() with an item there, one thread: a round times slices of each "
                  "in turn. Above 0.95x, waitPop is within 5% of tryPop.", ""] + take
    shutdown = shutdown_lines(results)
    if shutdown:
        lines += ["", "Shutdown: waiters asleep on an empty worklist, then the close; the time until the last "
                  "of them has returned, medians of the rounds with their lowest and highest.", ""] + shutdown
    return lines


def worklist_goals(results, futex=None):
    lines = []
    traversal = {n: r for n in TRAVERSAL_GOALS
                 if (r := ratio(results, Key("traversal", "stack", n), "condvar", WALL_TIME)) is not None}
    if traversal:
        met = all(r.median >= TRAVERSAL_GOALS[n] for n, r in traversal.items())
        lines.append(standing(met, "traversal, the stack with its capacity reserved against the hand-written "
                              f"worklist: {at_each(traversal, threads_label)} (goal: at least "
                              + ", ".join(f"{g:.1f}x at {n}" for n, g in TRAVERSAL_GOALS.items()) + ")"))
    lines += batch_loop_goals(results) + pipeline_goals(results, futex)
    for name, call in TAKES:
        if Key("take", name, 0) in results and Key("take", "try_pop", 0) in results:
            r = ratio(results, Key("take", name, 0), "try_pop", TIME_PER_ITEM)
            lines.append(standing(r.median >= TAKE_GOAL, f"push + {call} with an item there, "
                                  f"{times_text(r.median)} the speed of push + tryPop() "
                                  f"(goal: at least {TAKE_GOAL:.2f}x)"))
    return lines


def batch_loop_goals(results):
    lines = []
    loop = f"the batch loop, {README_BATCH} a take"
    faster = {n: r for n in sizes_of(results, "traversal", batch_name(README_BATCH))
              if n > 1 and (r := speedup(results, README_BATCH, n)) is not None}
    if faster:
        lines.append(standing(all(r.median > BATCH_SPEEDUP_GOAL for r in faster.values()),
                              f"traversal, {loop}, its time at 1 thread over its time: "
                              f"{at_each(faster, threads_label)} (goal: above 1.0x, faster than at 1 thread, "
                              "at every count)"))
    shares = {n: r for n in LIMIT_GOALS if (r := share_of_limit(results, batch_name(README_BATCH), n)) is not None}
    if shares:
        lines.append(standing(all(r.median >= LIMIT_GOALS[n] for n, r in shares.items()),
                              f"traversal, {loop}, share of the limit: "
                              + ", ".join(f"{r.median:.2f} at {threads_label(n)}" for n, r in shares.items())
                              + " (goal: at least " + ", ".join(f"{g:.2f} at {n}" for n, g in LIMIT_GOALS.items())
                              + ")"))
    alone = ratio(results, Key("traversal", batch_name(README_BATCH), 1), "condvar", WALL_TIME)
    if alone:
        lines.append(standing(alone.median >= BATCH_AGAINST_HAND_WRITTEN_GOAL,
                              f"traversal, {loop}, against the hand-written worklist at 1 thread: "
                              f"{times_text(alone.median)} (goal: at least {BATCH_AGAINST_HAND_WRITTEN_GOAL:.1f}x)"))
    return lines


def pipeline_goals(results, futex=None):
    against = {n: r for n in PIPELINE_GOALS
               if (r := ratio(results, Key("pipeline", "stack_wait_pop", n), "condvar", WALL_TIME)) is not None}
    if not against:
        return []
    lines = [standing(all(r.median >= PIPELINE_GOALS[n] for n, r in against.items()),
                      f"pipeline, waitPop() against the hand-written queue: {at_each(against, threads_label)} "
                      "(goal: at least " + ", ".join(f"{g:.1f}x at {n}" for n, g in PIPELINE_GOALS.items()) + ")")]
    calls = {n: (s, c) for n in PIPELINE_GOALS
             if (s := futex_of(futex, "stack_wait_pop", n)) and (c := futex_of(futex, "condvar", n))}
    if calls:
        lines.append(standing(all(s.median <= c.median for s, c in calls.values()),
                              "pipeline, waitPop(), futex calls an item against the hand-written queue's: "
                              + ", ".join(f"{s.median:.3f} against {c.median:.3f} at {threads_label(n)}"
                                          for n, (s, c) in calls.items()) + " (goal: no more)"))
    return lines


def standing(met, text):
    return f"- {'met' if met else 'missed'}: {text}"


def ratios_at(results, workload, peer, metric, sizes=None, stack="stack"):
    found = {}
    for size in sizes if sizes is not None else sizes_of(results, workload, stack):
        r = ratio(results, Key(workload, stack, size), peer, metric)
        if r is not None:
            found[size] = r
    return found


def at_each(ratios, size_label):
    return ", ".join(f"{times_text(r.median)} at {size_label(size)}" for size, r in ratios.items())


def goals_of(results, hardware, futex=None):
    """Where each goal stands; `hardware` is the machine's hardware threads."""
    lines = []
    within = ratios_at(results, "within_capacity", "vector", TIME_PER_ITEM)
    if within:
        worst = min(r.median for r in within.values())
        lines.append(standing(worst >= WITHIN_CAPACITY_GOAL,
                              f"within the capacity, one thread, {times_text(worst)} the vector's speed per push + pop "
                              f"(goal: at least {WITHIN_CAPACITY_GOAL:.2f}x, i.e. at most 0.60 times its time)"))
    shared = ratios_at(results, "shared", "vector", THROUGHPUT)
    contended = {n: r for n, r in shared.items() if n >= 2}
    if contended:
        lines.append(standing(min(r.median for r in contended.values()) >= SHARED_GOAL,
                              f"shared, no caller work, the vector's throughput times {at_each(contended, str)} "
                              f"threads (goal: at least {SHARED_GOAL:.2f}x from 2 threads up)"))
    work = ratios_at(results, "shared_work", "vector", THROUGHPUT)
    if work:
        lines.append(standing(min(r.median for r in work.values()) >= SHARED_WORK_GOAL,
                              f"shared, with caller work, the vector's throughput times {at_each(work, str)} "
                              f"threads (goal: at least {SHARED_WORK_GOAL:.2f}x at every count)"))
    if hardware:
        for workload in SHARED_WORKLOADS:
            counts = [n for n in (hardware, 4 * hardware) if Key(workload, "stack", n) in results]
            fairness = {n: figure(results, Key(workload, "stack", n), Metric(lambda e: e["fair_min_mean"], True))
                        for n in counts}
            if fairness:
                lines.append(standing(min(f.median for f in fairness.values()) >= FAIRNESS_GOAL,
                                      f"fairness, {work_label(workload)}, the fewest operations of a thread over the "
                                      f"mean: " + ", ".join(f"{f.median:.2f} at {n}" for n, f in fairness.items())
                                      + f" threads (goal: at least {FAIRNESS_GOAL:.2f})"))
            waits = ratios_at(results, workload, "vector", WORST_WAIT, counts)
            if waits:
                lines.append(standing(min(r.median for r in waits.values()) >= WORST_WAIT_GOAL,
                                      f"worst sampled wait, {work_label(workload)}, the vector's over the stack's: "
                                      f"{at_each(waits, str)} threads (goal: at least {WORST_WAIT_GOAL:.2f}x, i.e. "
                                      f"at most twice std::mutex's)"))
    cpu = ratios_at(results, "shared", "vector", CPU_PER_OP)
    if cpu:
        lines.append(standing(min(r.median for r in cpu.values()) >= CPU_GOAL,
                              f"CPU per operation, no caller work, the vector's over the stack's: {at_each(cpu, str)} "
                              f"threads (goal: at least {CPU_GOAL:.2f}x at every count)"))
    for stack, _, linked in GROWTH_STACKS:
        against_floor = ratios_at(results, "growth", "floor", TIME_PER_ITEM, stack=stack)
        if against_floor:
            lines.append(standing(min(r.median for r in against_floor.values()) >= GROWTH_GOAL,
                                  f"growth, the stack {linked}, the floor's speed per item times "
                                  f"{at_each(against_floor, count_label)} items (goal: at least {GROWTH_GOAL:.2f}x)"))
    growth = ratios_at(results, "growth", "floor", TIME_PER_ITEM)
    if growth:
        per_item = [figure(results, Key("growth", "stack", n), TIME_PER_ITEM).median for n in growth]
        span = max(per_item) / min(per_item)
        lines.append(standing(span <= FLATNESS_LIMIT,
                              f"growth is flat: from {count_label(min(growth))} to {count_label(max(growth))} items "
                              f"the dearest count costs {span:.2f} times the cheapest per item "
                              f"({min(per_item):.1f} to {max(per_item):.1f} ns; goal: at most {FLATNESS_LIMIT:.2f})"))
    batch = ratio(results, Key(f"batch{BATCH_GOAL_SIZE}", "stack", hardware), "vector_single", ITEMS)
    if batch:
        lines.append(standing(batch.median >= BATCH_GOAL,
                              f"batches of {BATCH_GOAL_SIZE} items at {hardware} threads, "
                              f"{times_text(batch.median)} the items per second of single calls on the vector "
                              f"(goal: at least {BATCH_GOAL:.0f}x)"))
    memory = [(n, next(iter(results[Key("memory", "stack", n)].values()))) for n in sizes_of(results, "memory")]
    if memory:
        off = [n for n, e in memory if not exact_slots(e)]
        lines.append(standing(not off,
                              "memory, exactly 4 bytes per item above the capacity at every count"
                              + (f" (not at {', '.join(count_label(n) for n in off)})" if off else "")))
    return lines + worklist_goals(results, futex)


def exact_slots(entry):
    items, capacity = int(entry["items"]), int(entry["capacity"])
    return (entry["bytes_full"] == SLOT_BYTES * max(items, capacity)
            and entry["bytes_drained"] == SLOT_BYTES * capacity)


def rounds_of(results):
    """How many rounds the rows had, and how many the growth rows had."""
    others = [len(r) for k, r in results.items() if k.workload != "growth"]
    growth = [len(r) for k, r in results.items() if k.workload == "growth"]
    rounds = max(others or growth)
    return rounds, max(growth or [rounds])


def render(document, commit=None, tried=None, futex=None):
    results = load(document)
    context = document["context"]
    rounds, growth_rounds = rounds_of(results)
    work = context.get("caller_work_ns")
    peers = [p for p in PEERS if any(k.peer == p for k in results)]
    header = ["workload", "stack"] + [PEER_TITLES[p] for p in peers]
    lines = [
        f"Run on {context.get('processor', 'an unnamed processor')}, {context['num_cpus']} hardware threads, "
        f"{context['date']}"
        + (f", code at {commit}" if commit else "")
        + f"; {rounds} interleaved round{'s' if rounds > 1 else ''}"
        + (f", {growth_rounds} for the growth rows" if growth_rounds != rounds else "") + ".",
        "",
        "The peer columns say how many times better the stack does than the peer, from the same run: the "
        "peer's time over the stack's, the stack's throughput over the peer's, the peer's bytes over the "
        "stack's. Above 1.00x the stack does better. Each is the median of the rounds' ratios, their "
        "lowest and highest in brackets. A growth row's round times each of its stacks in turn, alone in "
        "the heap, and within milliseconds of each other. Single-thread times are CPU time; popAll is the wall time of the "
        "call alone; a shared run is a fixed time of wall clock across all threads"
        + (f", the caller's work about {float(work):.0f} ns between two operations" if work else "") + ".",
        "",
        "| " + " | ".join(header) + " |",
        "|" + "|".join(["---"] + ["---:"] * (len(header) - 1)) + "|",
    ]
    for r in rows_of(results):
        cells = [spread_text(r.ratios[p]) if p in r.ratios else "-" for p in peers]
        lines.append("| " + " | ".join([r.label, r.stack] + cells) + " |")
    lines += ["", "Under contention, medians of the rounds. Fairness: per-thread operation counts of a "
              "fixed-time run. Waits: one push in 64 timed from call to return, so a few nanoseconds of "
              "work besides the wait for the lock. CPU: all threads' CPU time over all operations.", ""]
    lines += contention_lines(results)
    layout = layout_lines(results)
    if len(layout) > 2:
        lines += ["", "Where the lock lives: the floor with its lock beside the fields that its holder works "
                  "on, against the same floor with its lock on a cache line of its own. Above 1.00x the "
                  "lock beside the fields does better.", ""] + layout
    batch = batch_lines(results)
    if len(batch) > 2:
        lines += ["", "Batches: threads sharing one stack each push a batch and pop as many again, for a fixed "
                  "time; items pushed or popped per second of wall time. The stack moves its batches with "
                  "pushMany and popMany; the peer columns say how many times the stack's items per second "
                  "theirs are.", ""] + batch
    waiting = waiting_lines(results)
    if len(waiting) > 2:
        lines += ["", "Waiting consumers, medians of the rounds with their lowest and highest: the CPU that idle "
                  "consumers use while no item comes, and the time from just before a push to the moment a "
                  "consumer asleep in its wait has the item.", ""] + waiting
    lines += worklist_sections(results, futex)
    lines += ["", "Goals, from this run:", ""] + goals_of(results, int(context["num_cpus"]), futex)
    if tried:
        lines += ["", tried.strip()]
    return "\n".join(lines) + "\n"


def combined(documents):
    """Several runs as one, each run's rounds numbered after the ones before."""
    benchmarks, offset = [], 0
    for document in documents:
        rounds = [int(e.get("repetition_index", 0)) for e in document["benchmarks"]]
        benchmarks += [dict(e, round_offset=offset) for e in document["benchmarks"]]
        offset += max(rounds, default=-1) + 1
    return {"context": documents[0]["context"], "benchmarks": benchmarks}


def merged(earlier, document, commit=None, runs=1, note=None, futex=None, tried=None):
    """The table `earlier` with the worklist rows of `document` in place of
    any it held: the rows of the earlier run stay as they were, and the
    worklist rows stand under a heading of their own that names their run.
    The designs tried close it: `tried` as it stands, or else the earlier
    table's own."""
    results = load(document)
    if not any(k.workload in WORKLIST_WORKLOADS for k in results):
        raise ReportError("no worklist rows (traversal, take, shutdown, pipeline) in the results")
    tried_at = earlier.find(TRIED_HEADING)
    head, tail = (earlier, "") if tried_at < 0 else (earlier[:tried_at], earlier[tried_at:])
    if tried is not None:
        tail = tried.strip() + "\n"
    if WORKLIST_HEADING in head:
        head = head[:head.find(WORKLIST_HEADING)]
    context = document["context"]
    rounds = max(len(r) for k, r in results.items() if k.workload in WORKLIST_WORKLOADS)
    block = [WORKLIST_HEADING, "",
             f"Run on {context.get('processor', 'an unnamed processor')}, {context['num_cpus']} hardware threads, "
             f"{context['date']}" + (f", code at {commit}" if commit else "")
             + f"; {rounds} interleaved rounds" + (f" from {runs} runs" if runs > 1 else "")
             + ", these rows alone: the rows above are from the run named at the top."
             + (f" {note.strip()}" if note else "")]
    block += worklist_sections(results, futex)
    block += ["", "Goals of these rows, from this run:", ""] + worklist_goals(results, futex)
    return head.rstrip("\n") + "\n\n" + "\n".join(block) + "\n" + ("\n" + tail if tail else "")


CHART_TRAVERSERS = (("limit", "limit: sequential / threads"), ("batch_1024", "batch loop, 1024 a take"),
                    ("batch_256", "batch loop, 256 a take"), ("batch_64", "batch loop, 64 a take"),
                    ("stack", "one vertex a hold"),
                    ("condvar", "hand-written"), ("tbb", "oneTBB feeder"))


def traversal_data(document):
    """Threads, then each variant's median wall time in milliseconds, the
    limit (the sequential time over the threads) first."""
    results = load(document)
    lines = ["threads " + " ".join(f'"{title}"' for _, title in CHART_TRAVERSERS)]
    for threads in sizes_of(results, "traversal"):
        cells = []
        for name, _ in CHART_TRAVERSERS:
            if name == "limit":
                key, divide = Key("traversal", SEQUENTIAL, threads), threads
            else:
                key, divide = Key("traversal", name, threads), 1
            cells.append(f"{figure(results, key, WALL_TIME).median / 1e6 / divide:.2f}" if key in results else "NaN")
        lines.append(" ".join([str(threads)] + cells))
    return "\n".join(lines) + "\n"


def draw_traversal_chart(data_path, chart_path, title):
    script = Path(__file__).with_name("traversal.gp")
    subprocess.run(["gnuplot", "-e", f"data='{data_path}'; chart='{chart_path}'; heading='{title}'", str(script)],
                   check=True)


def throughput_data(document, workload):
    """Threads, then each stack's millions of operations per second."""
    results = load(document)
    lines = ["threads " + " ".join(CHART_STACKS)]
    for threads in sizes_of(results, workload):
        cells = []
        for name in CHART_STACKS:
            key = Key(workload, name, threads)
            cells.append(f"{figure(results, key, THROUGHPUT).median / 1e6:.3f}" if key in results else "NaN")
        lines.append(" ".join([str(threads)] + cells))
    return "\n".join(lines) + "\n"


def draw_chart(plain_path, work_path, chart_path, title):
    script = Path(__file__).with_name("throughput.gp")
    subprocess.run(["gnuplot", "-e", f"plain='{plain_path}'; work='{work_path}'; chart='{chart_path}'; "
                    f"heading='{title}'", str(script)], check=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", type=Path, nargs="+",
                        help="stack-bench's --benchmark_out JSON; several runs are taken as one, their rounds in turn")
    parser.add_argument("--table", type=Path, help="write the table here as well as to standard output")
    parser.add_argument("--chart", type=Path, help="draw throughput against threads into this PNG (gnuplot)")
    parser.add_argument("--traversal-chart", type=Path,
                        help="draw the traversal's wall time against threads into this PNG (gnuplot)")
    parser.add_argument("--merge-into", type=Path,
                        help="a table of an earlier run: keep its rows and put the worklist rows of these "
                             "results in place of its own")
    parser.add_argument("--futex-counts", type=Path,
                        help="bench/futex_count.py's JSON: the futex calls an item beside the pipeline's rows")
    parser.add_argument("--commit", help="the code the run measured, named in the table")
    parser.add_argument("--note", help="with --merge-into: a sentence on the run, such as the machine's load")
    parser.add_argument("--tried", type=Path, default=TRIED,
                        help="the section on designs tried and not kept, appended as it stands")
    args = parser.parse_args(argv)
    try:
        document = combined([json.loads(path.read_text()) for path in args.results])
        futex = json.loads(args.futex_counts.read_text()) if args.futex_counts else None
        tried = args.tried.read_text() if args.tried.exists() else None
        if args.merge_into:
            table = merged(args.merge_into.read_text(), document, args.commit, len(args.results), args.note,
                           futex, tried)
        else:
            table = render(document, args.commit, tried, futex)
    except (ReportError, KeyError, ValueError) as error:
        print(f"report: {args.results[0]}: {error}", file=sys.stderr)
        return 1
    sys.stdout.write(table)
    if args.table:
        args.table.parent.mkdir(parents=True, exist_ok=True)
        args.table.write_text(table)
    context = document["context"]
    title = f"{context.get('processor', 'an unnamed processor')}, {context['num_cpus']} hardware threads, " \
            f"{context['date'][:10]}"
    first = args.results[0]
    if args.chart:
        plain = first.with_suffix(".shared.dat")
        work = first.with_suffix(".shared_work.dat")
        plain.write_text(throughput_data(document, "shared"))
        work.write_text(throughput_data(document, "shared_work"))
        draw_chart(plain, work, args.chart, title)
    if args.traversal_chart:
        data = first.with_suffix(".traversal.dat")
        data.write_text(traversal_data(document))
        draw_traversal_chart(data, args.traversal_chart, title)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
