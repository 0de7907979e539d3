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

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DTIFNAMER_SANITIZE=ON
	cmake --build $(BUILD)-asan -j$(JOBS)
	cd $(BUILD)-asan && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j$(JOBS)

bench: build
	$(BUILD)/bench/bench_folder

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz
