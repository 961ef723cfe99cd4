# A thin front door over the CMake presets; the build lives in build/<preset>.
PRESET ?= release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test test-all windows test-windows clean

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

clean:
	rm -rf build
