# The two commands of the README: `make test` and (with the start-up work) `make play`.
# Everything else here is a convenience around CMake.

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test bench fuzz asan tsan clean play

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The player on a demo clip (or FILE=path). Without a display it runs headless
# on SDL's offscreen driver for PLAY_SECONDS and then closes as the user would.
DEMO := $(BUILD)/demo.avi
PLAY_SECONDS ?= 10

$(DEMO):
	@mkdir -p $(BUILD)
	@ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=5 \
	   -f lavfi -i sine=frequency=440:duration=5 -c:v mpeg4 -q:v 8 -c:a mp2 -b:a 64k $@

play: build $(if $(FILE),,$(DEMO))
	@file="$(if $(FILE),$(FILE),$(DEMO))"; \
	if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ] || [ "$$SDL_VIDEODRIVER" = offscreen ]; then \
	  echo "No display: running headless (SDL_VIDEODRIVER=offscreen) for $(PLAY_SECONDS) s on $$file"; \
	  SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=$${SDL_AUDIODRIVER:-dummy} \
	    timeout -s TERM $(PLAY_SECONDS) $(BUILD)/morvent "$$file"; rc=$$?; \
	  [ $$rc -eq 124 ] && rc=0; exit $$rc; \
	else \
	  exec $(BUILD)/morvent "$$file"; \
	fi

# Google Benchmark binaries in $(BUILD)/bench.
bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

# libFuzzer targets, built with clang in build-fuzz/fuzz.
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DMORVENT_FUZZ=ON -DMORVENT_BENCH=OFF \
	   -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined" >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_all

# The unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	@cmake -S . -B build-asan -G Ninja -DMORVENT_SANITIZE=ON -DMORVENT_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS) --timeout 900

# ThreadSanitizer build of the threaded subsystems' tests (engine, audio,
# pipeline, app): not part of CI, for work on the threads.
# The tests that measure real-time behaviour cannot pass at its speed.
TSAN_SKIP = -AppPlayback.*:X11Input.*:AppStartup.RealX11*:AppDispatch.Unreadable*:AudioMeasure.*
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DMORVENT_TSAN=ON -DMORVENT_BENCH=OFF >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target morvent test_engine test_audio test_pipeline test_app
	@cd build-tsan && for t in engine audio pipeline app; do SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy TSAN_OPTIONS="second_deadlock_stack=1 halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" tests/test_$$t --gtest_filter=$(TSAN_SKIP) || exit 1; done

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
