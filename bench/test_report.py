"""The report's arithmetic, on small hand-made results."""

import unittest

import report


def run(name, **fields):
    """One benchmark result as stack-bench writes it."""
    entry = {"name": name, "run_name": name, "run_type": "iteration", "repetitions": 1,
             "threads": 1, "time_unit": "ns"}
    entry.update(fields)
    return entry


def median(name, **fields):
    return run(name, run_type="aggregate", aggregate_name="median", **fields)


def document(*entries):
    return {"context": {"num_cpus": 2, "date": "2026-01-01T00:00:00"}, "benchmarks": list(entries)}


def row_of(table, label_start):
    return next(line for line in table.splitlines() if line.startswith("| " + label_start))


class TableTest(unittest.TestCase):
    def test_rows_take_the_median_and_divide_the_stacks_cost_by_the_peers(self):
        table = report.render(document(
            # A repeated run: its median counts, not its single repetitions.
            run("within_capacity/stack", cpu_time=999.0, items=64, repetitions=3),
            median("within_capacity/stack", cpu_time=128.0, items=64, repetitions=3),
            median("within_capacity/vector", cpu_time=160.0, items=64, repetitions=3),
            # Throughput: more operations per second is a lower cost.
            run("shared/stack/real_time/threads:2", threads=2, items_per_second=50e6),
            run("shared/vector/real_time/threads:2", threads=2, items_per_second=40e6),
            run("memory/stack/1000/iterations:1", items=1000, capacity=1, bytes_full=4000, bytes_drained=4),
            run("memory/vector/1000/iterations:1", items=1000, capacity=1, bytes_full=4096, bytes_drained=4096),
        ))
        self.assertIn("| 2.0 ns | 0.80x | - |", row_of(table, "push + pop within"))
        self.assertIn("| 50.0 M ops/s | 0.80x |", row_of(table, "2 threads"))
        self.assertIn("| 4.00 B/item | 0.98x |", row_of(table, "heap held at 10^3"))
        self.assertIn("| 4 B | 1/1024x |", row_of(table, "heap held after popping 10^3"))
        self.assertIn("median of 3 repetitions", table)

    def test_a_failed_benchmark_spoils_the_report(self):
        failed = run("growth/stack/1000", cpu_time=1.0, items=1000, error_occurred=True,
                     error_message="items are left on the stack")
        with self.assertRaisesRegex(report.ReportError, "items are left"):
            report.render(document(failed))


class GoalsTest(unittest.TestCase):
    def growth(self, stack_ns_at_1000, stack_ns_at_10000):
        return [run("growth/stack/1000", cpu_time=stack_ns_at_1000 * 1000, items=1000),
                run("growth/floor/1000", cpu_time=10_000.0, items=1000),
                run("growth/stack/10000", cpu_time=stack_ns_at_10000 * 10000, items=10000),
                run("growth/floor/10000", cpu_time=100_000.0, items=10000)]

    def goals(self, *entries):
        return "\n".join(report.goals_of(report.load(document(*entries))))

    def test_growth_must_stay_near_the_floor_and_flat(self):
        self.assertIn("met: growth, 1.00x at 10^3, 1.10x at 10^4", self.goals(*self.growth(10.0, 11.0)))
        self.assertIn("missed: growth, 1.00x at 10^3, 1.20x at 10^4", self.goals(*self.growth(10.0, 12.0)))
        self.assertIn("missed: growth is flat", self.goals(*self.growth(10.0, 12.0)))

    def test_shared_throughput_must_reach_the_vectors_at_every_thread_count(self):
        entries = [run(f"shared/{peer}/real_time/threads:{threads}", threads=threads, items_per_second=ops)
                   for peer, threads, ops in [("stack", 1, 10e6), ("vector", 1, 9e6),
                                              ("stack", 4, 8e6), ("vector", 4, 9e6)]]
        self.assertIn("missed: shared by threads, the stack's throughput is 1.11x at 1, 0.89x at 4",
                      self.goals(*entries))

    def test_memory_must_be_exactly_one_slot_per_item_above_the_capacity(self):
        cases = [(4000, 4, "met"), (4004, 4, "missed"), (4000, 8, "missed")]
        for full, drained, verdict in cases:
            with self.subTest(full=full, drained=drained):
                entry = run("memory/stack/1000/iterations:1", items=1000, capacity=1,
                            bytes_full=full, bytes_drained=drained)
                self.assertIn(f"{verdict}: memory", self.goals(entry))


if __name__ == "__main__":
    unittest.main()
