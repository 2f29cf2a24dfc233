# Entry points: `make run` and `make test` do everything from a fresh Debian 12.
NATIVE := build/native
WINDOWS := build/win32
FUZZ := build/fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all deps native windows dist run test test-native test-windows fuzz bench clean

all: dist

deps:
	@scripts/install-deps.sh

native: deps
	@cmake -S . -B $(NATIVE) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(NATIVE) -j $(JOBS)

windows: native
	@# CMake reads the toolchain file's compilers only into a new cache.
	@if [ $(WINDOWS)/CMakeCache.txt -ot cmake/mingw-i686.cmake ]; then rm -f $(WINDOWS)/CMakeCache.txt; fi
	@cmake -S . -B $(WINDOWS) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DKQ_HOST_TOOLS=$(abspath $(NATIVE))/tools >/dev/null
	@cmake --build $(WINDOWS) -j $(JOBS)

dist: windows
	@scripts/dist.sh $(NATIVE) $(WINDOWS) dist

run: dist
	@scripts/run.sh dist

test: dist test-native test-windows

test-native: native
	@ctest --test-dir $(NATIVE) --output-on-failure -j $(JOBS)

test-windows: dist
	@# One at a time: the GUI tests share one display, and focus with it.
	@# The screenshots the GUI tests take are kept in dist/screenshots.
	@status=0; ctest --test-dir $(WINDOWS) --output-on-failure || status=$$?; \
	  mkdir -p dist/screenshots; cp $(WINDOWS)/out/screenshots/*.png dist/screenshots/ 2>/dev/null; exit $$status

fuzz: deps
	@cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS)
	@scripts/fuzz.sh $(FUZZ) $(FUZZ_SECONDS)

bench: dist
	@scripts/bench.sh $(NATIVE) $(WINDOWS) dist

clean:
	rm -rf build dist
