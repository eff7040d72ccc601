# Thin wrapper around CMake + Ninja so that the usual commands are one word.
BUILD ?= build
CMAKE_FLAGS ?=

# "make EXE=path", as testing frameworks such as OpenBench build an engine:
# the engine alone, without the tests (so GoogleTest need not be installed),
# in a build directory of its own, copied to `path`. A compiler named on the
# command line (CXX=...) is used; Ninja is used when it is installed.
EXE ?=
EXE_BUILD ?= build-exe
EXE_GENERATOR := $(if $(shell command -v ninja 2> /dev/null),-G Ninja,)
EXE_COMPILER := $(if $(filter command line environment,$(origin CXX)),-DCMAKE_CXX_COMPILER=$(CXX),)

.PHONY: all exe build run test bench profile sanitize tsan fuzz plot-deps clean

all: $(if $(EXE),exe,build)

exe:
	@test -n "$(EXE)" || { echo "usage: make EXE=path" >&2; exit 2; }
	cmake -S . -B $(EXE_BUILD) $(EXE_GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTARVO_TESTS=OFF $(EXE_COMPILER) $(CMAKE_FLAGS)
	cmake --build $(EXE_BUILD) --target tarvo
	cp $(EXE_BUILD)/tarvo $(EXE)

# Configured on every build, so CMAKE_FLAGS given later still take effect
# (CMake keeps them in its cache; a configure with nothing new is quick).
build:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD)

run: build
	./$(BUILD)/tarvo

test: build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j2

profile: build
	./$(BUILD)/tarvo profile

bench: build
	./$(BUILD)/tarvo bench

# Tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_SANITIZE=address,undefined
	cmake --build build-san
	ctest --test-dir build-san --output-on-failure --no-tests=error -j2

# The tests that run threads, under ThreadSanitizer: the search team, the
# command loop with its search thread (in process), the data generator's
# workers, and the fuzzing corpus replayed through the loop. Left out: whole
# self-play games and the live-engine tests, whose ThreadSanitizer-built
# processes take minutes on a busy machine and run the same loop code the
# in-process tests do.
TSAN_TESTS ?= Thread|Search|TimePlan|Background|UciGo|DatagenDriver|FuzzCorpus
tsan:
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_SANITIZE=thread
	cmake --build build-tsan
	ctest --test-dir build-tsan --output-on-failure --no-tests=error -j2 -R '$(TSAN_TESTS)'

# libFuzzer harnesses built with clang (with AddressSanitizer and
# UndefinedBehaviorSanitizer), each run for FUZZ_SECONDS over its corpus in
# tests/fuzz/<harness>/. New inputs go to build-fuzz/corpus/<harness>/, a
# failing input to build-fuzz/crashes/; copy a failing input into
# tests/fuzz/<harness>/ once it is fixed, so `make test` replays it.
FUZZ_SECONDS ?= 60
FUZZ_HARNESSES ?= uci fen records
FUZZ_BUILD ?= build-fuzz
fuzz:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DTARVO_FUZZ=ON -DTARVO_TESTS=OFF -DTARVO_SANITIZE=address,undefined
	cmake --build $(FUZZ_BUILD) --target $(addprefix fuzz_,$(FUZZ_HARNESSES))
	set -e; for h in $(FUZZ_HARNESSES); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$h $(FUZZ_BUILD)/crashes; \
	  echo "fuzzing $$h for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/fuzz_$$h $(FUZZ_BUILD)/corpus/$$h tests/fuzz/$$h -max_total_time=$(FUZZ_SECONDS) \
	    -close_fd_mask=1 -artifact_prefix=$(FUZZ_BUILD)/crashes/$$h- -print_final_stats=1; \
	done

# gnuplot, for tools/plot_loss.sh (the only extra package the tools need).
plot-deps:
	apt-get update && apt-get install -y gnuplot-nox

clean:
	rm -rf $(BUILD) $(EXE_BUILD) build-san build-tsan $(FUZZ_BUILD)
