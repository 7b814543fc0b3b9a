# The user-facing entry: make / make test / make demo.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
ifneq ($(CI),)
CMAKE_FLAGS += -DTARNWICK_WERROR=ON
endif

.PHONY: all setup configure test demo clean

all: configure
	cmake --build $(BUILD) -j $(JOBS) --target tarnwick demo-judge

setup:
	@tools/setup

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

test: configure
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A scripted session against the demo judge; see the README.
demo: all
	demo/run-demo.sh $(BUILD)/tarnwick $(BUILD)/demo-judge

clean:
	rm -rf $(BUILD)
