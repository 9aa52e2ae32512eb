# VOLMARIS: build, run and test. `make run` and `make test` do all the set-up.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
RELEASE := build/release
ASAN := build/asan
FUZZ := build/fuzz
BENCH := build/bench
RUNDIR := run
FUZZ_SECONDS ?= 5

.PHONY: all build run test test-release test-asan fuzz fuzz-smoke bench install clean deps

all: build

deps:
	@scripts/ensure-deps.sh

$(RELEASE)/Makefile: CMakeLists.txt
	@scripts/ensure-deps.sh
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release

build: $(RELEASE)/Makefile
	cmake --build $(RELEASE) -j $(JOBS)

# Starts VOLMARIS in this terminal; its data lives in ./run (git-ignored).
# lendo is built beside it: build/release/lendo.
run: $(RELEASE)/Makefile
	cmake --build $(RELEASE) -j $(JOBS) --target volmaris lendo help_file
	@mkdir -p $(RUNDIR)
	cd $(RUNDIR) && PATH="$(CURDIR)/$(RELEASE)/help:$$PATH" "$(CURDIR)/$(RELEASE)/volmaris" $(ARGS)

# Every step runs even after one failed; the last line counts the whole run.
test:
	@scripts/run-tests.sh "$(MAKE)"

test-release: build
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)

test-asan:
	@scripts/ensure-deps.sh
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DVM_SANITIZE=ON -DVM_CHECK_INVARIANTS=ON
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) -LE e2e

fuzz:
	cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVM_FUZZ=ON -DVM_TESTS=OFF \
	  -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ) -j $(JOBS)

# Each fuzz target for a short fixed time on its seed corpus.
fuzz-smoke: fuzz
	@scripts/run-fuzz.sh $(FUZZ) $(FUZZ_SECONDS)

# Every build/bench/bench_* in turn (bench/README.md). BENCH_ONLY="storage lendo"
# runs only those programs; BENCH_FILTER=REGEX runs only the benchmarks whose
# name matches (passed to each program as --benchmark_filter).
BENCH_ONLY ?=
BENCH_FILTER ?=
bench:
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DVM_BENCH=ON
	cmake --build $(BENCH) -j $(JOBS)
	@for b in $(if $(BENCH_ONLY),$(addprefix $(BENCH)/bench_,$(BENCH_ONLY)),$(BENCH)/bench_*); do \
	  echo "== $$b"; $$b $(if $(BENCH_FILTER),'--benchmark_filter=$(BENCH_FILTER)') || exit 1; done

install: build
	cmake --install $(RELEASE) --prefix $(PREFIX)

clean:
	rm -rf build
