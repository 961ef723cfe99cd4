# A thin front door over the CMake presets; the build lives in build/<preset>.
PRESET ?= release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test test-all clean

all: build

build:
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	./build/$(PRESET)/demo/stack-demo

test: build
	ctest --preset $(PRESET) -j $(JOBS)

clean:
	rm -rf build
