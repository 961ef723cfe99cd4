"""The report's arithmetic, on small hand-made results."""

import contextlib
import io
import json
import tempfile
import unittest
from pathlib import Path

import report


def run(name, round_=0, **fields):
    """One repetition of one benchmark, as stack-bench writes it."""
    entry = {"name": name, "run_name": name, "run_type": "iteration", "repetitions": 1,
             "repetition_index": round_, "threads": 1, "time_unit": "ns"}
    entry.update(fields)
    return entry


def shared(peer, threads, work=False, round_=0, ops=10e6, min_mean=1.0, worst=1000.0, cpu=10.0):
    workload = "shared_work" if work else "shared"
    return run(f"{workload}/{peer}/iterations:1/manual_time/threads:{threads}", round_, threads=threads,
               ops_per_second=ops, fair_max_min=1.0, fair_min_mean=min_mean, wait_p99_ns=worst / 2,
               wait_max_ns=worst, cpu_ns_per_op=cpu)


def batch(peer, size, threads, round_=0, items=100e6):
    return run(f"batch{size}/{peer}/iterations:1/manual_time/threads:{threads}", round_, threads=threads,
               items_per_second=items)


def growth_round(count, round_=0, **ns_per_pair):
    """One round of the growth rows: every stack's time per push + pop."""
    return run(f"growth/round/{count}/iterations:1", round_, items=count,
               **{f"ns_per_pair_{stack}": ns for stack, ns in ns_per_pair.items()})


def traversal_round(threads, round_=0, **ms):
    """One round of the traversal: every variant's wall time in ms."""
    return run(f"traversal/round/{threads}/iterations:1/real_time", round_, vertices=1000, reachable=800,
               **{f"ms_{variant}": time for variant, time in ms.items()})


def pipeline_round(threads, round_=0, **ms):
    """One round of the pipeline: every variant's wall time in ms."""
    return run(f"pipeline/round/{threads}/iterations:1/real_time", round_, items=1000,
               **{f"ms_{variant}": time for variant, time in ms.items()})


def futex_counts(**per_variant):
    """bench/futex_count.py's file: {variant: {threads: calls an item}}."""
    return {"runs": 1, "futex_calls_per_item": {
        variant: {str(t): {"median": c, "low": c, "high": c} for t, c in counts.items()}
        for variant, counts in per_variant.items()}}


def take_round(round_=0, **ns_per_pair):
    return run("take/round/iterations:1", round_, items=64,
               **{f"ns_per_pair_{take}": ns for take, ns in ns_per_pair.items()})


def document(*entries, cpus=2):
    return {"context": {"num_cpus": cpus, "date": "2026-01-01T00:00:00"}, "benchmarks": list(entries)}


def row_of(table, label_start):
    return next(line for line in table.splitlines() if line.startswith("| " + label_start))


def goals(*entries, cpus=2):
    return "\n".join(report.goals_of(report.load(document(*entries, cpus=cpus)), cpus))


class TableTest(unittest.TestCase):
    def test_every_ratio_reads_above_one_where_the_stack_does_better(self):
        table = report.render(document(
            run("within_capacity/stack", cpu_time=128.0, items=64),
            run("within_capacity/vector", cpu_time=160.0, items=64),
            # Throughput: more operations per second is better.
            shared("stack", 2, ops=50e6), shared("vector", 2, ops=40e6),
            run("memory/stack/1000/iterations:1", items=1000, capacity=1, bytes_full=4000, bytes_drained=4),
            run("memory/vector/1000/iterations:1", items=1000, capacity=1, bytes_full=4096, bytes_drained=4096),
        ))
        self.assertTrue(row_of(table, "push + pop within").endswith("| 2.0 ns | 1.25x |"))
        self.assertIn("| 50.0 M ops/s | 1.25x |", row_of(table, "2 threads sharing one stack, no caller work"))
        self.assertIn("| 4.00 B/item | 1.02x |", row_of(table, "heap held at 10^3"))
        self.assertIn("| 4 B | 1024x |", row_of(table, "heap held after popping 10^3"))

    def test_growth_has_rows_for_the_stack_linked_statically_and_from_the_shared_library(self):
        # Per item, round by round: the floor at 30, 30, 60 ns; the static
        # stack at 30, 20, 40 (1.00x, 1.50x, 1.50x); the shared one at 60,
        # 30, 60 (0.50x, 1.00x, 1.00x), where the medians of the columns
        # alone would say 0.50x.
        per_item = {"floor": (30.0, 30.0, 60.0), "stack": (30.0, 20.0, 40.0), "stack_shared": (60.0, 30.0, 60.0)}
        entries = [growth_round(1000, r, vector=15.0, **{s: times[r] for s, times in per_item.items()})
                   for r in range(3)]
        lines = report.render(document(*entries)).splitlines()
        static = lines.index("| growth from 1 to 10^3 and back, per push + pop | 30.0 ns | 0.50x (0.38x to 0.75x) "
                             "| 1.50x (1.00x to 1.50x) |")
        self.assertEqual(lines[static + 1], "| growth from 1 to 10^3 and back, per push + pop, shared library "
                                            "| 60.0 ns | 0.25x (0.25x to 0.50x) | 1.00x (0.50x to 1.00x) |")

    def test_the_table_names_the_processor_beside_the_machine(self):
        named = document(shared("stack", 2))
        named["context"]["processor"] = "AMD EPYC"
        self.assertTrue(report.render(named).startswith("Run on AMD EPYC, 2 hardware threads, 2026-01-01"))
        self.assertTrue(report.render(document(shared("stack", 2))).startswith(
            "Run on an unnamed processor, 2 hardware threads"))

    def test_a_ratio_is_the_median_of_the_rounds_ratios_with_their_spread(self):
        # Round by round the stack is twice, once and twice as fast; the
        # medians of the two columns alone (20 and 20 ns) would say 1.00x.
        stack_ns, vector_ns = (10.0, 20.0, 30.0), (20.0, 20.0, 60.0)
        entries = [run("within_capacity/stack", r, cpu_time=t, items=1) for r, t in enumerate(stack_ns)]
        entries += [run("within_capacity/vector", r, cpu_time=t, items=1) for r, t in enumerate(vector_ns)]
        table = report.render(document(*entries))
        self.assertIn("| 20.0 ns | 2.00x (1.00x to 2.00x) |", row_of(table, "push + pop within"))
        self.assertIn("3 interleaved rounds", table)

    def test_the_header_counts_the_growth_rows_rounds_apart_when_they_have_more(self):
        entries = [run("within_capacity/stack", r, cpu_time=10.0, items=1) for r in range(2)]
        entries += [growth_round(1000, r, stack=20.0) for r in range(5)]
        self.assertIn("; 2 interleaved rounds, 5 for the growth rows.", report.render(document(*entries)))
        self.assertIn("; 2 interleaved rounds.", report.render(document(*entries[:2])))

    def test_the_contention_table_shows_fairness_waits_and_cpu(self):
        table = report.render(document(shared("stack", 4, min_mean=0.62, worst=1500.0, cpu=25.0)))
        self.assertIn("| 4 | no | stack | 10.0 M ops/s | 1.00 | 0.62 | 750 ns | 1.5 us | 25.0 ns |", table)

    def test_the_batch_table_sets_the_stacks_batches_beside_each_way_of_moving_items(self):
        table = report.render(document(batch("stack", 16, 2, items=800e6), batch("stack_single", 16, 2, items=80e6),
                                       batch("vector_single", 16, 2, items=50e6)))
        self.assertIn("| 16 | 2 | 800 M items/s | 10.00x | 16.00x |", table)

    def test_the_designs_tried_close_the_table_as_written_and_a_new_run_keeps_them(self):
        tried = "## What we tried\n\n| design | figure |\n|---|---:|\n| yield-spin | 1.20x |\n"
        table = report.render(document(shared("stack", 2)), tried=tried)
        self.assertTrue(table.endswith("\n\n" + tried), table[-300:])
        self.assertLess(table.index("Goals, from this run:"), table.index("## What we tried"))
        # As make bench runs it: the committed section, whatever the run.
        with tempfile.TemporaryDirectory() as scratch:
            results, written = Path(scratch, "results.json"), Path(scratch, "bench.md")
            results.write_text(json.dumps(document(shared("stack", 2))))
            with contextlib.redirect_stdout(io.StringIO()):
                self.assertEqual(report.main([str(results), "--table", str(written)]), 0)
            self.assertTrue(written.read_text().endswith("\n\n" + report.TRIED.read_text().strip() + "\n"))

    def test_the_waiting_table_shows_idle_cpu_and_hand_off_latency_with_their_spread(self):
        def idle(peer, round_, cpu):
            return run(f"idle/{peer}/iterations:1/manual_time", round_, consumers=3, cpu_seconds_per_second=cpu)

        def handoff(peer, round_, p50, p99):
            return run(f"handoff/{peer}/iterations:1/manual_time", round_, hand_offs=100,
                       latency_p50_ns=p50, latency_p99_ns=p99)
        table = report.render(document(
            idle("stack", 0, 0.002), idle("stack", 1, 0.001), idle("stack", 2, 0.004),
            idle("stack_polling", 0, 1.73), idle("stack_polling", 1, 1.55), idle("stack_polling", 2, 2.05),
            handoff("stack", 0, 5000.0, 40000.0), handoff("stack", 1, 6000.0, 50000.0),
            handoff("stack", 2, 7000.0, 90000.0)))
        self.assertIn("| waiting | stack, waitPop | stack, tryPop + yield |", table)
        self.assertIn("| CPU of 3 idle consumers, per second of wall time | 2.00 CPU-ms/s (1.00 CPU-ms/s to "
                      "4.00 CPU-ms/s) | 1.730 CPU-s/s (1.550 CPU-s/s to 2.050 CPU-s/s) |", table)
        self.assertIn("| hand-off from a push to a sleeping consumer, p50 | 6.0 us (5.0 us to 7.0 us) | - |", table)
        self.assertIn("| hand-off from a push to a sleeping consumer, p99 | 50.0 us (40.0 us to 90.0 us) | - |", table)

    def test_a_failed_benchmark_spoils_the_report(self):
        failed = run("growth/stack/1000", cpu_time=1.0, items=1000, error_occurred=True,
                     error_message="items are left on the stack")
        with self.assertRaisesRegex(report.ReportError, "items are left"):
            report.render(document(failed))


class WorklistTest(unittest.TestCase):
    def test_the_traversal_table_pairs_each_rounds_variants(self):
        # Round by round the hand-written worklist takes 1.5x, 1.0x and 2.0x
        # the stack's time: the median of the ratios, not of the columns.
        rounds = [traversal_round(4, 0, stack=100.0, stack_1024=200.0, condvar=150.0, tbb=50.0),
                  traversal_round(4, 1, stack=200.0, stack_1024=400.0, condvar=200.0, tbb=100.0),
                  traversal_round(4, 2, stack=100.0, stack_1024=200.0, condvar=200.0, tbb=50.0)]
        table = report.render(document(*rounds))
        self.assertIn("a generated graph of 10^3 vertices", table)
        self.assertIn("| 4 | 100 ms (100 ms to 200 ms) | 200 ms (200 ms to 400 ms) | 200 ms (150 ms to 200 ms) | "
                      "50 ms (50 ms to 100 ms) | 2.00x (2.00x to 2.00x) | 1.50x (1.00x to 2.00x) | "
                      "0.50x (0.50x to 0.50x) |", table)

    def test_the_goals_ask_1_0x_the_hand_written_at_one_thread_and_1_2x_at_4_and_8_and_waitpop_within_5_percent(self):
        def rounds(at_8, wait_pop):
            return [traversal_round(1, stack=100.0, condvar=100.0), traversal_round(4, stack=100.0, condvar=120.0),
                    traversal_round(8, stack=100.0, condvar=at_8),
                    take_round(try_pop=10.0, wait_pop=wait_pop, wait_pop_timed=10.0)]
        text = goals(*rounds(120.0, 10.5))
        self.assertIn("met: traversal, the stack with its capacity reserved against the hand-written worklist: "
                      "1.00x at 1 thread, 1.20x at 4 threads, 1.20x at 8 threads", text)
        self.assertIn("met: push + waitPop() with an item there, 0.95x the speed of push + tryPop()", text)
        text = goals(*rounds(119.0, 10.6))
        self.assertIn("missed: traversal", text)
        self.assertIn("missed: push + waitPop() with an item there, 0.94x", text)
        self.assertIn("met: push + waitPop(1 s)", text)

    def test_the_batch_loop_table_gives_each_rounds_share_of_the_limit_and_its_speed_up_over_one_thread(self):
        # Sequential 80 ms: at 4 threads the limit is 20 ms, and the 1024 loop
        # reaches 20/40 = 0.50 of it in round 0 and 20/25 = 0.80 in round 1;
        # it took 100 and 50 ms at 1 thread, 2.50x and 2.00x its 4-thread time.
        rounds = [traversal_round(1, 0, sequential=80.0, batch_64=100.0, batch_1024=100.0, condvar=150.0),
                  traversal_round(1, 1, sequential=80.0, batch_64=100.0, batch_1024=50.0, condvar=150.0),
                  traversal_round(4, 0, sequential=80.0, batch_64=80.0, batch_1024=40.0, condvar=160.0,
                                  sequential_256=60.0),
                  traversal_round(4, 1, sequential=80.0, batch_64=80.0, batch_1024=25.0, condvar=100.0,
                                  sequential_256=50.0)]
        table = report.render(document(*rounds))
        self.assertIn("| 4 | 20 ms (20 ms to 20 ms) | 80 ms (80 ms to 80 ms) | 32 ms (25 ms to 40 ms) | "
                      "55 ms (50 ms to 60 ms) |", table)
        self.assertIn("| 4 | 0.25 (0.25 to 0.25) | 0.65 (0.50 to 0.80) | 4.00x (4.00x to 4.00x) | "
                      "2.25x (2.00x to 2.50x) |", table)
        self.assertIn("| 1 | 0.80 (0.80 to 0.80) | 1.20 (0.80 to 1.60) | 2.25x (1.50x to 3.00x) | "
                      "1.00x (1.00x to 1.00x) |", table)

    def test_the_batch_loop_goals_ask_a_speed_up_at_every_count_half_the_limit_and_the_hand_written_at_one(self):
        def rounds(at_8, at_15, alone):
            return [traversal_round(1, sequential=80.0, batch_1024=alone, condvar=100.0),
                    traversal_round(2, sequential=80.0, batch_1024=90.0),
                    traversal_round(8, sequential=80.0, batch_1024=at_8),
                    traversal_round(15, sequential=75.0, batch_1024=at_15)]
        text = goals(*rounds(20.0, 11.0, 100.0))
        self.assertIn("met: traversal, the batch loop, 1024 a take, its time at 1 thread over its time: "
                      "1.11x at 2 threads, 5.00x at 8 threads, 9.09x at 15 threads", text)
        self.assertIn("met: traversal, the batch loop, 1024 a take, share of the limit: 0.50 at 8 threads, "
                      "0.45 at 15 threads", text)
        self.assertIn("met: traversal, the batch loop, 1024 a take, against the hand-written worklist at 1 thread: "
                      "1.00x", text)
        text = goals(*rounds(20.5, 11.2, 101.0))
        self.assertIn("missed: traversal, the batch loop, 1024 a take, share of the limit: 0.49 at 8 threads", text)
        self.assertIn("missed: traversal, the batch loop, 1024 a take, against the hand-written", text)
        self.assertIn("missed: traversal, the batch loop, 1024 a take, its time at 1 thread over its time: "
                      "0.99x at 2 threads", goals(*rounds(20.0, 11.0, 89.0)))

    def test_the_pipeline_table_sets_futex_calls_an_item_beside_the_times_and_the_goals_judge_both(self):
        def rounds(at_4):
            return [pipeline_round(1, stack_wait_pop=100.0, stack_batch=80.0, condvar=100.0, tbb=50.0),
                    pipeline_round(4, stack_wait_pop=100.0, stack_batch=80.0, condvar=at_4, tbb=50.0),
                    pipeline_round(8, stack_wait_pop=100.0, stack_batch=80.0, condvar=120.0, tbb=50.0)]
        calls = futex_counts(stack_wait_pop={1: 0.1, 4: 0.2, 8: 0.3}, stack_batch={1: 0.1, 4: 0.2, 8: 0.3},
                             condvar={1: 0.1, 4: 0.25, 8: 0.3}, tbb={1: 0.0, 4: 0.0, 8: 0.01})
        table = report.render(document(*rounds(120.0)), futex=calls)
        self.assertIn("a pipeline of two stages: T producers push 10^3 items".lower(), table.lower())
        self.assertIn("| 4 | 100 ms | 80 ms | 120 ms | 50 ms | 1.20x | 0.50x | 1.50x | 0.62x | "
                      "0.200 | 0.200 | 0.250 | 0.000 |", table)
        self.assertIn("met: pipeline, waitPop() against the hand-written queue: 1.00x at 1 thread, 1.20x at 4 "
                      "threads, 1.20x at 8 threads", table)
        self.assertIn("met: pipeline, waitPop(), futex calls an item against the hand-written queue's: "
                      "0.100 against 0.100 at 1 thread, 0.200 against 0.250 at 4 threads", table)
        more = futex_counts(stack_wait_pop={1: 0.1, 4: 0.26, 8: 0.3}, condvar={1: 0.1, 4: 0.25, 8: 0.3})
        text = report.render(document(*rounds(119.0)), futex=more)
        self.assertIn("missed: pipeline, waitPop() against the hand-written queue", text)
        self.assertIn("missed: pipeline, waitPop(), futex calls an item", text)
        self.assertNotIn("futex calls an item", report.render(document(*rounds(120.0))))

    def test_the_shutdown_table_gives_both_percentiles_of_each(self):
        def shutdown(peer, round_, p50, p99):
            return run(f"shutdown/{peer}/iterations:1", round_, sleepers=8, closes=200,
                       latency_p50_ns=p50, latency_p99_ns=p99)
        table = report.render(document(shutdown("stack", 0, 100e3, 200e3), shutdown("stack", 1, 120e3, 900e3),
                                       shutdown("condvar", 0, 90e3, 300e3)))
        self.assertIn("| p50 | 110.0 us (100.0 us to 120.0 us) | 90.0 us |", table)
        self.assertIn("| p99 | 550.0 us (200.0 us to 900.0 us) | 300.0 us |", table)

    def test_a_later_run_of_the_worklist_rows_joins_an_earlier_table_and_replaces_its_own(self):
        earlier = report.render(document(shared("stack", 2, ops=50e6), shared("vector", 2, ops=40e6)),
                                tried="## What we tried\n\nkept as written\n")
        first = report.merged(earlier, document(traversal_round(1, stack=100.0, condvar=200.0)), "abc")
        second = report.merged(first, report.combined([document(traversal_round(1, stack=100.0, condvar=300.0)),
                                                        document(traversal_round(1, stack=100.0, condvar=500.0))]),
                               "def", runs=2, note="Load average 14.")
        self.assertIn("| 50.0 M ops/s | 1.25x |", row_of(second, "2 threads sharing one stack"))
        self.assertEqual(second.count(report.WORKLIST_HEADING), 1)
        self.assertIn("code at def; 2 interleaved rounds from 2 runs", second)
        self.assertIn("the rows above are from the run named at the top. Load average 14.", second)
        self.assertIn("| 1 | 100 ms (100 ms to 100 ms) | 400 ms (300 ms to 500 ms) | 4.00x (3.00x to 5.00x) |", second)
        self.assertNotIn("2.00x", second)
        self.assertTrue(second.endswith("## What we tried\n\nkept as written\n"))
        self.assertLess(second.index(report.WORKLIST_HEADING), second.index("## What we tried"))
        renewed = report.merged(second, document(traversal_round(1, stack=100.0, condvar=300.0)), "ghi",
                                tried="## What we tried\n\nwritten since\n")
        self.assertTrue(renewed.endswith("## What we tried\n\nwritten since\n"))
        self.assertNotIn("kept as written", renewed)
        with self.assertRaisesRegex(report.ReportError, "no worklist rows"):
            report.merged(earlier, document(shared("stack", 2)))


class GoalsTest(unittest.TestCase):
    def test_within_the_capacity_the_stack_needs_at_most_0_60_times_the_vectors_time(self):
        for stack_ns, verdict in [(59.0, "met"), (61.0, "missed")]:
            with self.subTest(stack_ns=stack_ns):
                self.assertIn(f"{verdict}: within the capacity", goals(
                    run("within_capacity/stack", cpu_time=stack_ns, items=1),
                    run("within_capacity/vector", cpu_time=100.0, items=1)))

    def test_shared_throughput_goals_from_two_threads_and_at_every_count_with_work(self):
        entries = [shared("stack", 1, ops=10e6), shared("vector", 1, ops=10e6),  # not counted: one thread
                   shared("stack", 2, ops=16e6), shared("vector", 2, ops=10e6),
                   shared("stack", 4, ops=14e6), shared("vector", 4, ops=10e6),
                   shared("stack", 1, work=True, ops=9.9e6), shared("vector", 1, work=True, ops=10e6)]
        text = goals(*entries)
        self.assertIn("missed: shared, no caller work, the vector's throughput times 1.60x at 2, 1.40x at 4", text)
        self.assertIn("missed: shared, with caller work, the vector's throughput times 0.99x at 1", text)
        self.assertIn("met: shared, no caller work", goals(*entries[:4]))

    def test_fairness_and_worst_wait_at_the_hardware_threads_and_four_times_that(self):
        entries = [shared("stack", 2, min_mean=0.6, worst=3000.0), shared("vector", 2, worst=2000.0),
                   shared("stack", 8, min_mean=0.4, worst=5000.0), shared("vector", 8, worst=2000.0),
                   shared("stack", 4, min_mean=0.1), shared("vector", 4)]  # not counted: 2x the hardware
        text = goals(*entries, cpus=2)
        self.assertIn("missed: fairness, no caller work, the fewest operations of a thread over the mean: "
                      "0.60 at 2, 0.40 at 8", text)
        self.assertIn("missed: worst sampled wait, no caller work, the vector's over the stack's: "
                      "0.67x at 2, 0.40x at 8", text)
        fair = [shared("stack", 2, min_mean=0.5, worst=4000.0), shared("vector", 2, worst=2000.0)]
        self.assertIn("met: fairness", goals(*fair))
        self.assertIn("met: worst sampled wait", goals(*fair))

    def test_cpu_per_operation_at_most_std_mutexs_at_every_count(self):
        for stack_cpu, verdict in [(10.0, "met"), (10.5, "missed")]:
            with self.subTest(stack_cpu=stack_cpu):
                self.assertIn(f"{verdict}: CPU per operation", goals(
                    shared("stack", 1, cpu=5.0), shared("vector", 1, cpu=10.0),
                    shared("stack", 8, cpu=stack_cpu), shared("vector", 8, cpu=10.0)))

    def test_growth_must_stay_near_the_floor_linked_either_way_and_flat(self):
        def growth(ns_at_1000, ns_at_10000):
            """The floor at 10 ns at both counts, beside each stack's times."""
            return [growth_round(1000, floor=10.0, **ns_at_1000), growth_round(10000, floor=10.0, **ns_at_10000)]
        static, shared_ = "the stack linked statically", "the stack from the shared library"
        near, far = "1.00x at 10^3, 0.95x at 10^4", "1.00x at 10^3, 0.94x at 10^4"
        for static_ns, shared_ns, expected in [
                (10.5, 10.6, [f"met: growth, {static}, the floor's speed per item times {near} items",
                              f"missed: growth, {shared_}, the floor's speed per item times {far} items"]),
                (10.6, 10.5, [f"missed: growth, {static}, the floor's speed per item times {far} items",
                              f"met: growth, {shared_}, the floor's speed per item times {near} items"])]:
            with self.subTest(static_ns=static_ns, shared_ns=shared_ns):
                text = goals(*growth({"stack": 10.0, "stack_shared": 10.0},
                                     {"stack": static_ns, "stack_shared": shared_ns}))
                for line in expected:
                    self.assertIn(line + " (goal: at least 0.95x)", text)
        self.assertIn("missed: growth is flat", goals(*growth({"stack": 10.0}, {"stack": 12.0})))

    def test_batches_of_64_at_the_hardware_threads_move_ten_times_the_vectors_single_items(self):
        for stack_items, verdict in [(1000e6, "met"), (990e6, "missed")]:
            with self.subTest(stack_items=stack_items):
                self.assertIn(f"{verdict}: batches of 64 items at 2 threads, ", goals(
                    batch("stack", 64, 2, items=stack_items), batch("vector_single", 64, 2, items=100e6),
                    batch("stack", 64, 8, items=1.0), batch("vector_single", 64, 8)))  # not counted: 4x

    def test_memory_must_be_exactly_one_slot_per_item_above_the_capacity(self):
        cases = [(4000, 4, "met"), (4004, 4, "missed"), (4000, 8, "missed")]
        for full, drained, verdict in cases:
            with self.subTest(full=full, drained=drained):
                entry = run("memory/stack/1000/iterations:1", items=1000, capacity=1,
                            bytes_full=full, bytes_drained=drained)
                self.assertIn(f"{verdict}: memory", goals(entry))


if __name__ == "__main__":
    unittest.main()
