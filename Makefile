# A thin front door over the CMake presets; the build lives in build/<preset>.
PRESET ?= release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test test-all bench clean

all: build

build:
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	./build/$(PRESET)/demo/stack-demo

test: build
	ctest --preset $(PRESET) -j $(JOBS)

# The benchmarks always measure the release build. `make bench` runs the whole
# suite and writes the table and the chart under docs/; BENCH_QUICK=1 runs a
# short pass of every workload, and its table stays in the build directory.
BENCH_DIR := build/release/bench
ifeq ($(BENCH_QUICK),1)
BENCH_FLAGS := --quick --benchmark_min_time=0.01
BENCH_REPORT := --table $(BENCH_DIR)/bench.md
else
BENCH_FLAGS := --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
	--benchmark_display_aggregates_only=true --benchmark_min_time=0.2
BENCH_REPORT := --table docs/bench.md --chart docs/throughput.png
endif

bench:
	cmake --preset release -DLOCKSTACK_BUILD_BENCH=ON >/dev/null
	cmake --build --preset release -j $(JOBS) --target stack-bench
	$(BENCH_DIR)/stack-bench $(BENCH_FLAGS) \
		--benchmark_out=$(BENCH_DIR)/results.json --benchmark_out_format=json
	python3 bench/report.py $(BENCH_DIR)/results.json \
		--commit "$$(git describe --always --dirty 2>/dev/null || echo unknown)" $(BENCH_REPORT)

clean:
	rm -rf build
