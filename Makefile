# A thin front door over the CMake presets; the build lives in build/<preset>.
# Every target first checks the tools it needs and, when one is missing,
# stops with one line naming the Debian package, before it touches any
# build.
PRESET ?= release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
export JOBS

.PHONY: all build run test windows test-windows test-i686 test-aarch64 fuzz memcheck consumer package abi lint werror model bench clean

# $(call need,CHECK,PACKAGE), first in a recipe: unless the shell command
# CHECK succeeds, stops with one line before any of the recipe runs.
need = $(if $(shell $(1) >/dev/null 2>&1 && echo found),,$(error make $@: missing $(2); install it with: apt-get install $(2)))
# $(call header,FILE): the C++ compiler finds #include <FILE>.
header = echo '\#include <$(1)>' | c++ -x c++ -std=c++17 -fsyntax-only -
# GoogleTest: the installed library (libgtest-dev), or else the sources that
# Debian's googletest ships, which the build then compiles
# (cmake/LockstackGTest.cmake).
have_gtest = $(call need,{ $(call header,gtest/gtest.h) || test -f /usr/src/googletest/CMakeLists.txt; },googletest)
have_clang = $(call need,command -v clang++,clang)
fuzzer_probe = echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' | \
	clang++ -x c++ -fsanitize=fuzzer -o /dev/null -

all: build

build:
	$(have_gtest)
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

# The program alone: no test, fuzzer or benchmark is built for it.
run:
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS) --target stack-demo
	./build/$(PRESET)/demo/stack-demo

test: build
	ctest --preset $(PRESET) -j $(JOBS)

# The 32-bit Windows program, cross-built; its tests run under Wine.
windows:
	$(call need,command -v i686-w64-mingw32-g++-posix,g++-mingw-w64-i686)
	$(call need,test -f /usr/src/googletest/CMakeLists.txt,googletest)
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)

test-windows: windows
	$(call need,command -v wine,wine)
	$(call need,test -x /usr/lib/wine/wine,wine32:i386)
	ctest --preset win32 -j $(JOBS)

# 32-bit x86 and 64-bit ARM Linux, cross-built. The i686 tests run on this
# machine as they are, with the i386 run-time libraries, three times: with
# the C library's 32-bit time_t, with the 64-bit one that several 32-bit
# distributions build with, and on the portable path, where that 32-bit
# time_t meets the C++ library's condition variables; the ARM ones under
# qemu's user-mode emulator.
test-i686:
	$(call need,command -v i686-linux-gnu-g++,g++-i686-linux-gnu)
	$(call need,test -e /lib/ld-linux.so.2,libc6:i386)
	$(call need,test -e /usr/lib/i386-linux-gnu/libstdc++.so.6,libstdc++6:i386)
	$(call need,test -f /usr/src/googletest/CMakeLists.txt,googletest)
	for preset in linux-i686 linux-i686-time64 linux-i686-portable; do \
	  cmake --preset $$preset >/dev/null && \
	  cmake --build --preset $$preset -j $(JOBS) && \
	  ctest --preset $$preset -j $(JOBS) || exit 1; \
	done

test-aarch64:
	$(call need,command -v aarch64-linux-gnu-g++,g++-aarch64-linux-gnu)
	$(call need,command -v qemu-aarch64 || command -v qemu-aarch64-static,qemu-user)
	$(call need,test -f /usr/src/googletest/CMakeLists.txt,googletest)
	cmake --preset linux-aarch64 >/dev/null
	cmake --build --preset linux-aarch64 -j $(JOBS)
	ctest --preset linux-aarch64 -j $(JOBS)

# New inputs go to build/fuzz/corpus, findings to build/fuzz/findings/; the
# checked-in seeds in fuzz/corpus are only read.
fuzz:
	$(have_clang)
	$(call need,$(fuzzer_probe),libclang-rt-14-dev)
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	mkdir -p build/fuzz/corpus build/fuzz/findings
	./build/fuzz/fuzz/lockstack-fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=4096 \
	  -artifact_prefix=build/fuzz/findings/ build/fuzz/corpus fuzz/corpus

# The tests of the debug preset under valgrind (ctest -T memcheck).
memcheck:
	$(call need,command -v valgrind,valgrind)
	$(have_gtest)
	.ci/memcheck.sh debug

# tests/consumer on the installed package and on the source tree, every way
# a user takes lockstack in.
consumer:
	$(have_clang)
	$(call need,command -v pkg-config,pkgconf)
	$(call need,command -v meson,meson)
	.ci/consumer.sh

# The Debian packages, made from a shared build with a static one beside,
# checked by lintian and by dpkg in a throwaway root, and the Windows .zip.
package:
	$(call need,command -v lintian,lintian)
	$(call need,command -v dpkg-shlibdeps,dpkg-dev)
	$(call need,command -v pkg-config,pkgconf)
	$(call need,command -v unzip,unzip)
	$(call need,command -v i686-w64-mingw32-g++-posix,g++-mingw-w64-i686)
	.ci/package.sh

# The shared library's ABI against the one 1.0 shipped (abi/README.md), on
# the futex path and on the std::mutex one (LOCKSTACK_PORTABLE): an addition
# passes; a removed or changed function, variable or type that a program
# can reach fails, unless abi/suppressions.abignore says why it may; no
# type grows and no field moves; and a program built against 1.0's headers
# and shared library runs on today's (.ci/abi.sh).
abi:
	$(call need,command -v abidiff,abigail-tools)
	$(call need,command -v python3,python3)
	.ci/abi.sh

# clang-format and clang-tidy on the project's own code; either one's finding fails.
lint:
	$(call need,command -v clang-format,clang-format)
	$(call need,command -v run-clang-tidy,clang-tidy)
	$(have_clang)
	$(have_gtest)
	.ci/lint.sh

# Every target built by GCC and by Clang with warnings as errors.
werror:
	$(have_clang)
	$(have_gtest)
	cmake --preset gcc-werror >/dev/null
	cmake --build --preset gcc-werror -j $(JOBS)
	cmake --preset clang-werror >/dev/null
	cmake --build --preset clang-werror -j $(JOBS)

# The Promela models of the lock and of waitPop's protocol (model/README.md):
# every property, which must hold, and every break, which must give its
# counterexample, JOBS runs at a time, in build/model.
model:
	$(call need,command -v spin,spin)
	$(call need,command -v gcc,gcc)
	model/check.sh

# The benchmarks build in a preset of their own (build/bench, release flags).
# `make bench` runs the whole suite and, only once the run, the table and the
# chart have all succeeded, copies the table and the chart to docs/;
# BENCH_QUICK=1 runs a short pass of every workload, and its table stays in
# the build directory.
BENCH_DIR := build/bench/bench
ifeq ($(BENCH_QUICK),1)
BENCH_FLAGS := --quick --benchmark_min_time=0.01 --benchmark_repetitions=3 \
	--benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true
BENCH_REPORT := --table $(BENCH_DIR)/bench.md
else
BENCH_FLAGS := --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
	--benchmark_display_aggregates_only=true --benchmark_min_time=0.2
BENCH_REPORT := --table $(BENCH_DIR)/bench.md --chart $(BENCH_DIR)/throughput.png \
	--traversal-chart $(BENCH_DIR)/traversal.png
endif

bench:
	$(call need,$(call header,benchmark/benchmark.h),libbenchmark-dev)
	$(call need,$(call header,boost/lockfree/stack.hpp),libboost-dev)
	$(call need,command -v python3,python3)
ifneq ($(BENCH_QUICK),1)
	$(call need,command -v gnuplot,gnuplot-nox)
endif
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS) --target stack-bench
	rm -f $(BENCH_DIR)/results.json $(BENCH_DIR)/bench.md $(BENCH_DIR)/throughput.png \
		$(BENCH_DIR)/traversal.png $(BENCH_DIR)/futex.json
	$(BENCH_DIR)/stack-bench $(BENCH_FLAGS) \
		--benchmark_out=$(BENCH_DIR)/results.json --benchmark_out_format=json
# The pipeline's futex calls an item, where perf may read the kernel's count
# of them (Debian's linux-perf, and a kernel that lets it).
ifneq ($(BENCH_QUICK),1)
	if perf stat -e syscalls:sys_enter_futex true >/dev/null 2>&1; then \
		python3 bench/futex_count.py $(BENCH_DIR)/stack-bench --out $(BENCH_DIR)/futex.json; fi
endif
	python3 bench/report.py $(BENCH_DIR)/results.json \
		--commit "$$(git describe --always --dirty 2>/dev/null || echo unknown)" $(BENCH_REPORT) \
		$$(test -f $(BENCH_DIR)/futex.json && echo --futex-counts $(BENCH_DIR)/futex.json)
ifneq ($(BENCH_QUICK),1)
	cp $(BENCH_DIR)/bench.md docs/bench.md
	cp $(BENCH_DIR)/throughput.png docs/throughput.png
	cp $(BENCH_DIR)/traversal.png docs/traversal.png
endif

clean:
	rm -rf build
