# A thin front door over the CMake presets; the build lives in build/<preset>.
PRESET ?= release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60

.PHONY: all build run test windows test-windows fuzz memcheck consumer package lint werror bench clean

all: build

build:
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	./build/$(PRESET)/demo/stack-demo

test: build
	ctest --preset $(PRESET) -j $(JOBS)

# The 32-bit Windows program, cross-built; its tests run under Wine.
windows:
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)

test-windows: windows
	ctest --preset win32 -j $(JOBS)

# New inputs go to build/fuzz/corpus, findings to build/fuzz/findings/; the
# checked-in seeds in fuzz/corpus are only read.
fuzz:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	mkdir -p build/fuzz/corpus build/fuzz/findings
	./build/fuzz/fuzz/lockstack-fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=4096 \
	  -artifact_prefix=build/fuzz/findings/ build/fuzz/corpus fuzz/corpus

# The program and every test executable under valgrind (debug preset).
memcheck:
	.ci/memcheck.sh debug

# tests/consumer built on an installed tree, by add_subdirectory and by FetchContent.
consumer:
	.ci/consumer.sh release

# The .deb (release preset) and the Windows .zip (win32 preset), checked.
package:
	.ci/package.sh

# clang-format and clang-tidy on the project's own code; either one's finding fails.
lint:
	.ci/lint.sh

# Every target built by GCC and by Clang with warnings as errors.
werror:
	cmake --preset gcc-werror >/dev/null
	cmake --build --preset gcc-werror -j $(JOBS)
	cmake --preset clang-werror >/dev/null
	cmake --build --preset clang-werror -j $(JOBS)

# The benchmarks always measure the release build. `make bench` runs the whole
# suite and writes the table and the chart under docs/; BENCH_QUICK=1 runs a
# short pass of every workload, and its table stays in the build directory.
BENCH_DIR := build/release/bench
ifeq ($(BENCH_QUICK),1)
BENCH_FLAGS := --quick --benchmark_min_time=0.01 --benchmark_repetitions=3 \
	--benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true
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
