# The user-facing entry: make / make test / make demo / make bench.
BUILD ?= build
BENCH_BUILD ?= build-bench
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
ifneq ($(CI),)
CMAKE_FLAGS += -DTARNWICK_WERROR=ON
endif

.PHONY: all setup configure test bench clean

all: configure
	cmake --build $(BUILD) -j $(JOBS) --target tarnwick

setup:
	@tools/setup

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

test: configure
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A Release build of its own, then one table of figures (bench/bench.cpp).
bench:
	@tools/setup bench
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target tarnwick_bench
	$(BENCH_BUILD)/bench/tarnwick_bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD)
