# make demo   build, start the emulator and run the main job against it
# make test   install what is missing, build, run every test, then again with sanitizers
BUILD      ?= build
SAN_BUILD  ?= build-san
JOBS       ?= $(shell nproc)
CTEST_ARGS ?=
# No single test may hang a run: each gets this many seconds at most.
TEST_TIMEOUT ?= 300

DEBS = cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
       qt6-base-dev qt6-svg-dev libgl-dev libcli11-dev gpsbabel xvfb xauth imagemagick

.PHONY: all deps build build-san test test-fast demo gui bench clean

all: build

deps:
	@missing=""; for p in $(DEBS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" -eq 0 ]; then SUDO=; else SUDO=sudo; fi; \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

build-san: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKR29_SANITIZE=ON -DKR29_BENCH=OFF
	cmake --build $(SAN_BUILD) -j$(JOBS)

test-fast: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout $(TEST_TIMEOUT) -j$(JOBS) $(CTEST_ARGS)

test: test-fast build-san
	cd $(SAN_BUILD) && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --output-on-failure --timeout $(TEST_TIMEOUT) -j$(JOBS) $(CTEST_ARGS)

demo: build
	./tools/demo.sh $(BUILD)

gui: build
	./tools/gui.sh $(BUILD)

bench: build
	./tools/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
