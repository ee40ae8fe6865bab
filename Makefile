# The front door. Every target installs what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 5
CMAKE_GEN  := -G Ninja
JOBS       ?= $(shell nproc)
# `make install`: PREFIX is where the program will live, DESTDIR an optional staging
# root (no root rights needed there). CMAKE_OPTIONS go to the configuration, e.g.
# -DTULVAR_DESKTOP=OFF -DTULVAR_TESTS=OFF for the runner alone; DEPS=skip when the
# build's packages are installed already (the container image).
PREFIX     ?= /usr/local
DESTDIR    ?=
CMAKE_OPTIONS ?=
DEPS       ?=

.PHONY: all deps build run test test-unit test-page test-asan test-fuzz bench fuzz fuzz-build clean install package

all: build

deps:
	@if [ "$(DEPS)" != skip ]; then scripts/install-deps; fi

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_OPTIONS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# tulvar_<version>_<arch>.deb in $(BUILD)/package.
package: build
	cd $(BUILD) && cpack --config CPackConfig.cmake

run: build
	$(BUILD)/tulvar

test: build test-unit test-page test-asan test-fuzz

test-unit:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The page's tests drive Chromium against the serve-mode program just built.
test-page: build
	cd frontend && TULVAR_SERVE=$(abspath $(BUILD))/tulvar-serve npm test

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTULVAR_SANITIZE=ON -DTULVAR_DESKTOP=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Every benchmark runs, whatever the one before it found; the missed targets are listed
# at the end and make the run fail. The load tools that bench_load compares with are
# installed here only (install-deps --bench), not for the tests.
bench: build
	@if [ "$(DEPS)" != skip ]; then scripts/install-deps --bench; fi
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@missed=""; \
	for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b || missed="$$missed $$(basename $$b)"; done; \
	echo "== page benchmarks"; \
	(cd frontend && TULVAR_SERVE=$(abspath $(BUILD))/tulvar-serve node bench/run.mjs) || missed="$$missed page"; \
	if [ -x $(BUILD)/tulvar ]; then \
	  echo "== desktop window against a bare WebKitGTK window (start-up, PSS)"; \
	  xvfb-run -a -s "-screen 0 1920x1080x24" node bench/window/startup.mjs $(abspath $(BUILD))/tulvar $(abspath $(BUILD))/bench/bare_window || missed="$$missed window-startup"; \
	  echo "== desktop window memory across ten runs of a 1,000-iteration loop"; \
	  TULVAR=$(abspath $(BUILD))/tulvar xvfb-run -a -s "-screen 0 1920x1080x24" node bench/window/runs.mjs || missed="$$missed window-runs"; \
	fi; \
	if [ -n "$$missed" ]; then echo "== missed targets:$$missed"; exit 1; fi; \
	echo "== every benchmark met its target"

# Every libFuzzer target (fuzz/fuzz_*.cpp) for FUZZ_SECONDS, one after another.
# Corpora grow in $(FUZZ_BUILD)/corpus/<target>, seeded from fuzz/corpus/<target>;
# crashes land in $(FUZZ_BUILD)/artifacts/<target>/ and make the target fail.
fuzz: fuzz-build
	@scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(abspath $(FUZZ_BUILD))/corpus

# `make test` builds every target and runs each briefly on its seeds, so none rots unseen.
test-fuzz: fuzz-build
	@scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

fuzz-build: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTULVAR_FUZZ=ON -DTULVAR_DESKTOP=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
