# The two commands of the README: `make run` and `make test`. Both set up what is
# missing first (Debian and npm packages, the SQLite amalgamation).
BUILD_TYPE ?= RelWithDebInfo

.PHONY: setup build test bench fuzz run format

setup:
	scripts/setup.sh

build: setup
	scripts/build-web.sh
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build build

test: build
	scripts/test.sh

bench: build
	scripts/bench.sh

# Runs each libFuzzer harness of fuzz/ for FUZZ_SECONDS seconds; fails on any finding.
FUZZ_SECONDS ?= 60
fuzz: setup
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh

run: build
	scripts/run.sh

format:
	scripts/format.sh --fix
