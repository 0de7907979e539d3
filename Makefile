# SPDX-License-Identifier: GPL-3.0-or-later
# Quick start:  make run   (install what is missing, build the programs, start tifnamer on a demo folder)
#               make test  (install what is missing, build everything, run every test)
BUILD ?= build
JOBS ?= $(shell nproc)
DEMO := $(abspath $(BUILD))/demo
# CI builds fail on any warning; a build at a desk only shows them.
WERROR := -DTIFNAMER_WERROR=$(if $(CI),ON,OFF)

.PHONY: deps run-deps build run-build run namebook test test-sanitize fuzz bench package format-check clean

deps:
	@scripts/install-deps.sh test

run-deps:
	@scripts/install-deps.sh run

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIFNAMER_TESTS=ON $(WERROR)
	cmake --build $(BUILD) -j$(JOBS)

# A tree configured before (by `make test`) keeps its settings; a new one is made without the tests.
run-build: run-deps
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) >/dev/null; \
	 else cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIFNAMER_TESTS=OFF; fi
	cmake --build $(BUILD) -j$(JOBS) --target programs # tifnamer, namebook and the demo makers only

# A fresh demo folder every time: a few small TIFF images and a Shift JIS title.idx. Without a
# display the window is started under Xvfb, pictured and stopped.
run: run-build
	rm -rf $(DEMO)/scans && $(BUILD)/tools/make_demo_folder $(DEMO)/scans
	scripts/start-gui.sh $(DEMO)/tifnamer.png $(abspath $(BUILD))/workbench/tifnamer $(DEMO)/scans

namebook: run-build
	rm -rf $(DEMO)/namebook && mkdir -p $(DEMO)/namebook
	$(CURDIR)/scripts/make-namebook-demo.sh $(DEMO)/namebook/fildb1.mdb $(abspath $(BUILD))/tools/make_namebook_demo
	scripts/start-gui.sh $(DEMO)/namebook.png $(abspath $(BUILD))/viewer/namebook $(DEMO)/namebook

# The suite, then the suite under the sanitizers, then the fuzz targets: three builds in all.
test: build
	@echo "==== tests ===="
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)
	@$(MAKE) --no-print-directory test-sanitize
	@$(MAKE) --no-print-directory fuzz

# The whole suite again under AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer; any
# undefined behaviour or leak of our own stops the test (tests/lsan.supp: system libraries only).
test-sanitize: deps
	@echo "==== tests under AddressSanitizer and UBSan ===="
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DTIFNAMER_SANITIZE=ON $(WERROR)
	cmake --build $(BUILD)-asan -j$(JOBS)
	cd $(BUILD)-asan && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j$(JOBS)

# The libFuzzer targets (clang), each for FUZZ_SECONDS on a copy of its seed corpus in tests/data/fuzz;
# fails on any finding, whose input is left in $(BUILD)-fuzz/fuzz-artifacts.
FUZZ_SECONDS ?= 60
fuzz: deps
	@echo "==== fuzzing, $(FUZZ_SECONDS) s a target ===="
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIFNAMER_FUZZ=ON $(WERROR)
	cmake --build $(BUILD)-fuzz -j$(JOBS) --target fuzz_title_list fuzz_rename_batch fuzz_pass_record
	tests/fuzz/run.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

# Every C++ file as .clang-format lays it out; lists the files that differ.
format-check: deps
	@echo "==== formatting ===="
	@bad=$$(git ls-files '*.cpp' '*.h' | while read -r f; do clang-format --dry-run --Werror "$$f" >/dev/null 2>&1 || echo "$$f"; done); \
	 if [ -n "$$bad" ]; then echo "not formatted (clang-format -i FILE):"; echo "$$bad"; exit 1; fi; echo "every file formatted"

# The benchmarks alone: a tree configured before keeps its settings (its tests are not rebuilt); a
# new one is made without the tests. BENCH_ARGS, say --sizes 100000,1000000 --repeat 3.
bench:
	@scripts/install-deps.sh bench
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) >/dev/null; \
	 else cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIFNAMER_TESTS=OFF; fi
	cmake --build $(BUILD) -j$(JOBS) --target bench_folder bench_converted_state
	$(BUILD)/bench/bench_folder $(BENCH_ARGS)

# The .deb of the two programs (CPack), in $(BUILD), checked by lintian (no error, no warning);
# install it with apt-get install ./FILE.deb.
package: run-build
	@scripts/install-deps.sh package
	cmake --build $(BUILD) -j$(JOBS) --target package
	lintian --fail-on error,warning $(BUILD)/tifnamer_$$(sed -n 's/^project(tifnamer VERSION \([^ ]*\).*/\1/p' CMakeLists.txt)_*.deb

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz
