# Quick start:  make run   (install what is missing, build, start tifnamer on a demo folder)
#               make test  (install what is missing, build, run every test)
BUILD ?= build
JOBS ?= $(shell nproc)
DEMO := $(abspath $(BUILD))/demo

.PHONY: deps build run namebook test test-sanitize fuzz bench clean

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

# A fresh demo folder every time: a few small TIFF images and a Shift JIS title.idx.
run: build
	rm -rf $(DEMO)/scans && $(BUILD)/tools/make_demo_folder $(DEMO)/scans
	cd $(DEMO)/scans && $(CURDIR)/scripts/start-gui.sh $(abspath $(BUILD))/workbench/tifnamer

namebook: build
	rm -rf $(DEMO)/namebook && mkdir -p $(DEMO)/namebook
	$(CURDIR)/scripts/make-namebook-demo.sh $(DEMO)/namebook/fildb1.mdb $(abspath $(BUILD))/tools/make_namebook_demo
	cd $(DEMO)/namebook && $(CURDIR)/scripts/start-gui.sh $(abspath $(BUILD))/viewer/namebook

# The suite, then the suite under the sanitizers, then the fuzz targets: three builds in all.
test: build
	@echo "==== tests ===="
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)
	@$(MAKE) --no-print-directory test-sanitize
	@$(MAKE) --no-print-directory fuzz

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer; any undefined
# behaviour stops the test.
test-sanitize: deps
	@echo "==== tests under AddressSanitizer and UBSan ===="
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DTIFNAMER_SANITIZE=ON
	cmake --build $(BUILD)-asan -j$(JOBS)
	cd $(BUILD)-asan && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j$(JOBS)

# The libFuzzer targets (clang), each for FUZZ_SECONDS on a copy of its seed corpus in tests/data/fuzz;
# fails on any finding, whose input is left in $(BUILD)-fuzz/fuzz-artifacts.
FUZZ_SECONDS ?= 60
fuzz: deps
	@echo "==== fuzzing, $(FUZZ_SECONDS) s a target ===="
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIFNAMER_FUZZ=ON
	cmake --build $(BUILD)-fuzz -j$(JOBS) --target fuzz_title_list fuzz_rename_batch
	tests/fuzz/run.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

bench: build
	$(BUILD)/bench/bench_folder

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz
