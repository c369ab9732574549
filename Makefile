# SPDX-License-Identifier: GPL-3.0-or-later
# make demo   build, start the emulator and run the main job against it
# make test   install what is missing, build, run every test, then again with sanitizers
# make fuzz   build the libFuzzer targets with clang and run each for FUZZ_SECONDS
# make windows-core  cross-build kr29.exe and the core's tests for Windows (MinGW-w64)
# make test-wine     run those tests under Wine (make test does it too)
# make windows       the window for Windows too (Qt for MinGW, made once into
#                    ~/.cache/kr29), and dist/: the zip and the NSIS installer
# make test-windows  the window and the installer under Wine on a virtual display
# make deb           the Debian package into dist/ (make test installs, runs and removes it)
# make traces        record tests/traces/ again after an intended change of what goes on the line
# make web           the page: the core in WebAssembly and web/'s files, into $(WEB_BUILD)/site
# make serve-web     the page on http://localhost:8029/
# make test-web      the page's tests in headless Chromium against the emulator
BUILD      ?= build
SAN_BUILD  ?= build-san
JOBS       ?= $(shell nproc)
# The tests mostly wait on the emulator and the serial line (at -j4 the whole
# native run used 61 s of CPU in 195 s), so more of them run at once than there
# are cores; but some time the line, and at eight at once a block's wait of
# 250 ms ran out now and then. Three leave them a core.
TEST_JOBS  ?= 3
# The sanitizer run's tests wait longer still, with the background builds done.
SAN_TEST_JOBS ?= 4
# New build folders get Ninja, which keeps both cores busier than make does; a
# folder configured before keeps its generator.
export CMAKE_GENERATOR ?= Ninja
CTEST_ARGS ?=
# No single test may hang a run: each gets this many seconds at most.
TEST_TIMEOUT ?= 300

# What configuring the build needs, and GPSBabel: all that make demo installs.
DEMO_DEBS = cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
       qt6-base-dev qt6-svg-dev libgl-dev libcli11-dev libjs-leaflet gpsbabel libexiv2-dev \
       nlohmann-json3-dev
# What make test needs besides (file: CPack's Debian package reads the
# programs' libraries with it).
DEBS = $(DEMO_DEBS) xvfb xauth imagemagick x11-utils \
       g++-mingw-w64-x86-64-posix googletest wine wine64 chromium \
        dpkg-dev file desktop-file-utils libxml2-utils postgresql libpq-dev locales openssl \
        exiv2 libimage-exiftool-perl libz-mingw-w64-dev
# Only make fuzz needs these: clang and its libFuzzer runtime. make test replays
# the fuzz corpus with g++ and needs neither.
FUZZ_DEBS = clang libclang-rt-dev

# Only make web and make test-web need these: Emscripten for the core in
# WebAssembly, Chromium driven by Selenium for the page's tests.
WEB_DEBS = emscripten chromium chromium-driver python3-selenium

# Only make windows and make test-windows need these (the installer, Ninja for
# a Qt build from source, Debian's Qt host tools the cross build runs, Wine's own
# fonts with Tahoma, the form's font, and for make test-windows the readers of
# the programs' resources and of the Start menu shortcut).
WINDOWS_DEBS = nsis ninja-build qt6-base-dev-tools zip unzip x11-utils fonts-wine python3-pefile liblnk-utils

WIN_BUILD    ?= build-win
WEB_BUILD    ?= build-web
WIN_GUI_BUILD ?= build-win-gui
DIST         ?= dist
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= frame raw_console firmware_label sbp_export track_image settings cli tzif

.PHONY: all deps deps-demo deps-fuzz deps-windows deps-web web serve-web test-web build build-san windows-core windows test test-fast test-wine \
        test-windows deb test-deb demo gui bench bench-accept fuzz traces clean

all: build

# $(call install-missing,PACKAGES): apt-get installs those not installed yet.
define install-missing
	@missing=""; for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" -eq 0 ]; then SUDO=; else SUDO=sudo; fi; \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install-missing,$(DEBS))

deps-demo:
	$(call install-missing,$(DEMO_DEBS))

deps-windows: deps
	$(call install-missing,$(WINDOWS_DEBS))

deps-web:
	$(call install-missing,$(DEMO_DEBS) $(WEB_DEBS))

deps-fuzz: deps
	$(call install-missing,$(FUZZ_DEBS))

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

build-san: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKR29_SANITIZE=ON -DKR29_BENCH=OFF
	cmake --build $(SAN_BUILD) -j$(JOBS)

# The Windows build: kr29.exe and the core's tests, static runtime; the only
# DLLs are libpq's and OpenSSL's for the pool (made once per machine, see
# tools/libpq-mingw.sh), copied beside kr29.exe.
# The end-to-end test under Wine takes the emulator from the native build.
windows-core: deps
	@exiv2=$$(JOBS=$(JOBS) ./tools/exiv2-mingw.sh) && libpq=$$(JOBS=$(JOBS) ./tools/libpq-mingw.sh) && \
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DKR29_NATIVE_BUILD=$(CURDIR)/$(BUILD) -DCMAKE_PREFIX_PATH=$$libpq \
	  -DKR29_EXIV2_PREFIX=$$exiv2
	cmake --build $(WIN_BUILD) -j$(JOBS)

# Everything for Windows: the core's build above, then the window against Qt for
# MinGW (made once per machine, see tools/qt-mingw.sh), its test program and
# kr29.exe, then the zip and installer.
# The native build renders the artwork (no Qt SVG for MinGW).
windows: deps-windows build windows-core
	@qt=$$(JOBS=$(JOBS) ./tools/qt-mingw.sh) && libpq=$$(JOBS=$(JOBS) ./tools/libpq-mingw.sh) && \
	cmake -S . -B $(WIN_GUI_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DKR29_GUI=ON -DKR29_NATIVE_BUILD=$(CURDIR)/$(BUILD) \
	  "-DCMAKE_PREFIX_PATH=$$qt;$$libpq" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
	  -DKR29_EXIV2_PREFIX=$$(./tools/exiv2-mingw.sh)
	cmake --build $(WIN_GUI_BUILD) -j$(JOBS) --target kr29 kr29-updater window_wine_test foreign_mark
	./tools/package-windows.sh $(WIN_GUI_BUILD) $(DIST)

test-windows: windows
	./tools/test-windows.sh $(WIN_GUI_BUILD) $(BUILD) $(DIST)

# The page: only the core, for Emscripten (Debian's node finds Emscripten's
# JavaScript modules only through NODE_PATH).
web: deps-web
	NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release
	NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD) -j$(JOBS)

# The page on http://localhost:8029/, to try it in a browser with Web Serial.
serve-web: web
	/usr/bin/python3 tools/web_bridge.py --site $(WEB_BUILD)/site

# The page's tests drive it against the native build's emulator and compare
# with its kr29.
test-web: web
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS) --target kr29 kr29-sim
	/usr/bin/python3 tests/web/test_web.py $(BUILD) $(WEB_BUILD)

test-wine: windows-core build
	./tools/wine-tests.sh $(WIN_BUILD) -j$(JOBS) $(CTEST_ARGS)

# The Debian package of the native build, stripped, into $(DIST)/.
deb: build
	cd $(BUILD) && cpack -G DEB -B $(CURDIR)/$(DIST)/deb
	cp $(DIST)/deb/*.deb $(DIST)/

test-deb: deb
	./tests/package/deb_test.sh $$(ls -t $(DIST)/kr29-updater_*.deb | head -n1)

test-fast: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout $(TEST_TIMEOUT) -j$(TEST_JOBS) $(CTEST_ARGS)

# Everything: tools/test.sh builds natively and runs the tests, installs and
# removes the Debian package, runs the tests again built with the sanitizers, and
# runs the Windows build's tests under Wine; the sanitizer build and then the
# Windows cross build run beside the test runs at the lowest priority.
test: deps
	BUILD=$(BUILD) SAN_BUILD=$(SAN_BUILD) WIN_BUILD=$(WIN_BUILD) DIST=$(DIST) JOBS=$(JOBS) TEST_JOBS=$(TEST_JOBS) SAN_TEST_JOBS=$(SAN_TEST_JOBS) \
	  TEST_TIMEOUT=$(TEST_TIMEOUT) CTEST_ARGS="$(CTEST_ARGS)" ./tools/test.sh

# Only the two programs the demo runs.
demo: deps-demo
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS) --target kr29 kr29-sim
	./tools/demo.sh $(BUILD)

gui: build
	./tools/gui.sh $(BUILD)

# The figures go to $(BUILD)/bench-output.txt and are held against the last
# accepted ones (bench/accepted.txt): each that moved by more than 5 % is named.
# make bench-accept takes the last run's figures as the accepted ones.
bench: build
	./tools/bench.sh $(BUILD) | tee $(BUILD)/bench-output.txt
	-./tools/bench-compare.sh compare bench/accepted.txt $(BUILD)/bench-output.txt

bench-accept:
	./tools/bench-compare.sh figures $(BUILD)/bench-output.txt > bench/accepted.txt

# One trace per device procedure, recorded from the emulator; make test replays each.
traces: build
	./tools/record-traces.sh $(BUILD)

# New inputs and findings go to $(FUZZ_BUILD)/findings/<target>, never into the tree.
fuzz: deps-fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKR29_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target kr29-fuzz
	./tools/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD) $(WIN_GUI_BUILD) $(DIST)
