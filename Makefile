# The user-facing entry: make / make test / make demo / make fuzz / make bench / make reliability
# / make install / make uninstall / make package / make windows.
BUILD ?= build
WIN_BUILD ?= build-win
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
ifneq ($(CI),)
CMAKE_FLAGS += -DTARNWICK_WERROR=ON
endif

.PHONY: all setup configure configure-asan configure-fuzz configure-windows test test-plain \
	test-windows test-asan test-fuzz fuzz demo bench reliability format clean program install \
	uninstall package package-deb package-zip windows

all: configure
	cmake --build $(BUILD) -j $(JOBS) --target tarnwick demo-judge

setup:
	@tools/setup

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

# The whole suite again under AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer;
# -O1 finds the same and compiles in two thirds of the time of -O2; line tables (-g1) are all
# a report's stack needs, and they compile faster than full debug information.
configure-asan: setup
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
		-DTARNWICK_SANITIZE=address,undefined $(CMAKE_FLAGS) >/dev/null

# clang with libFuzzer; only the library and the fuzz targets.
configure-fuzz: setup
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF $(CMAKE_FLAGS) >/dev/null

test: test-plain test-windows test-asan test-fuzz

test-plain: configure
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A scripted session against the demo judge; see the README. With WINDOWS=1 the client is the
# Windows program, run under Wine.
ifeq ($(WINDOWS),)
demo: all
	demo/run-demo.sh $(BUILD)/tarnwick $(BUILD)/demo-judge
else
demo: all windows
	TARNWICK_LAUNCHER=$(CURDIR)/tools/wine tools/with-wine \
		demo/run-demo.sh $(WIN_BUILD)/tarnwick.exe $(BUILD)/demo-judge
endif

# The Windows x86-64 program, cross-built with mingw-w64: $(WIN_BUILD)/tarnwick.exe. Its tests
# run the end-to-end suite of $(BUILD) against it.
configure-windows: setup
	@cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_HOST_BUILD=$(abspath $(BUILD)) \
		$(CMAKE_FLAGS) >/dev/null

windows: configure-windows
	cmake --build $(WIN_BUILD) -j $(JOBS) --target tarnwick

# The unit tests cross-built and the end-to-end suite against tarnwick.exe, all under Wine in a
# throw-away prefix.
test-windows: configure configure-windows
	cmake --build $(BUILD) -j $(JOBS) --target e2e_tests demo-judge
	cmake --build $(WIN_BUILD) -j $(JOBS)
	tools/with-wine sh -c 'cd $(WIN_BUILD) && ctest --output-on-failure -j $(JOBS)'

test-asan: configure-asan
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Each fuzz target briefly on its seeds, so that none of them rots.
test-fuzz: configure-fuzz
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS)

fuzz: configure-fuzz
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@tools/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)


# The hostile-judge, local-fault and secrets suites in both test trees, as one table of figures.
reliability: configure configure-asan
	cmake --build $(BUILD) -j $(JOBS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	@tools/reliability $(BUILD) $(ASAN_BUILD)

# A Release build of its own, then one table of figures (bench/bench.cpp).
bench:
	@tools/setup bench
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target tarnwick_bench
	$(BENCH_BUILD)/bench/tarnwick_bench $(BENCH_ARGS)

# The tracked sources rewritten as .clang-format lays them out; make test checks them
# (the ctest test "format", tools/format --check).
format:
	@tools/format

# The program alone, for installing and packaging: an existing tree is only brought up to date.
program:
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake --build $(BUILD) -j $(JOBS) --target tarnwick; \
	else $(MAKE) all; fi

# The program, its printfile name, the man page and the bash, zsh and fish completions under
# $(DESTDIR)$(PREFIX); $(BUILD)/install_manifest.txt lists what was written.
install: program
	@tools/install install "$(BUILD)" "$(DESTDIR)" "$(PREFIX)"

uninstall:
	@tools/install uninstall "$(BUILD)" "$(DESTDIR)" "$(PREFIX)"

# $(BUILD)/tarnwick_<version>-1_<arch>.deb and $(WIN_BUILD)/tarnwick-<version>-windows-amd64.zip.
package: package-deb package-zip

package-deb: program
	@tools/package deb $(BUILD)

package-zip: windows
	@tools/package zip $(WIN_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(WIN_BUILD)
