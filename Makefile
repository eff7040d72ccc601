# Thin wrapper around CMake + Ninja so that the usual commands are one word;
# "make EXE=path" alone builds without them.
BUILD ?= build
CMAKE_FLAGS ?=

# "make EXE=path", as testing frameworks such as OpenBench build an engine:
# the engine alone, compiled by plain compiler calls (no CMake, no Ninja, no
# GoogleTest), objects in a directory per compiler and architecture under
# EXE_BUILD, the program copied to `path`. The flags are the ones CMake's
# Release build uses, so both give the same program and the same bench.
#   CXX=...       the compiler (g++ >= 12 or clang++ >= 14; default g++)
#   EVALFILE=...  the network image to build in (default nets/tarvo.nnue);
#                 refused, with the reason, unless it is a valid image
#   ARCH=...      the -march value (default x86-64-v3: AVX2, BMI2, FMA, POPCNT;
#                 x86-64, x86-64-v2, x86-64-v4; armv8-a for ARM64); the
#                 compiler's target decides the system:
#                 CXX=x86_64-w64-mingw32-g++-posix  Windows x86-64 (static)
#                 CXX=aarch64-linux-gnu-g++ ARCH=armv8-a  ARM64 Linux
#                 (docs/targets.md)
#   TUNE=1        a tuning build: the search constants become UCI spin options
#                 and "spsa" prints OpenBench's SPSA inputs (src/tune.hpp)
EXE ?=
EXE_BUILD ?= build-exe
EVALFILE ?= nets/tarvo.nnue
ARCH ?= x86-64-v3
# The two image sizes: 256 and 512 hidden units (src/nnue/nnue.hpp).
NET_BYTES := 394754 789506
EXE_SOURCES := $(wildcard src/*.cpp src/*/*.cpp)
TUNE ?=
EXE_OBJ := $(EXE_BUILD)/$(subst /,_,$(firstword $(CXX)))-$(ARCH)$(if $(TUNE),-tune,)
EXE_OBJECTS := $(patsubst src/%.cpp,$(EXE_OBJ)/%.o,$(EXE_SOURCES))
EXE_CXXFLAGS := -std=c++20 -O3 -DNDEBUG -march=$(ARCH) -Wall -Wextra -pthread -Isrc $(if $(TUNE),-DTARVO_TUNE,)
EXE_NET := $(abspath $(EVALFILE))
# What the compiler builds for: x86_64-linux-gnu, x86_64-w64-mingw32,
# aarch64-linux-gnu, ...
EXE_TARGET := $(shell $(CXX) -dumpmachine 2> /dev/null)
EXE_CHECK_FLAGS := $(if $(filter x86_64-%,$(EXE_TARGET)),-march=x86-64,)
# Windows programs link the C++ runtime and the threads library in, so that
# no DLL has to lie beside the program; POSIX systems load the tablebase
# library with dlopen.
EXE_WINDOWS := $(if $(findstring mingw,$(EXE_TARGET)),1,)
EXE_LDFLAGS := $(if $(EXE_WINDOWS),-static,-ldl)
EXE_PROGRAM := $(EXE_OBJ)/tarvo$(if $(EXE_WINDOWS),.exe,)
# A program for another system or processor runs under its emulator: the
# network check below, and `make cross-check`. Empty for the host's own.
HOST_MACHINE := $(shell uname -m)
WINE ?= $(firstword $(shell for w in wine64 wine; do command -v $$w; done))
WINE_RUN = WINEDEBUG=-all WINEPREFIX=$${WINEPREFIX:-/tmp/tarvo-wine} $(WINE)
EXE_RUNNER := $(if $(EXE_WINDOWS),$(WINE_RUN),$(if $(filter aarch64-%,$(EXE_TARGET)),$(if $(filter aarch64,$(HOST_MACHINE)),,qemu-aarch64 -L /usr/aarch64-linux-gnu),))
# The image's size is checked by an .if on the distance between two labels
# around the .incbin, which clang's built-in assembler cannot evaluate; the
# system assembler can. That one does not know two section types clang
# emits by default, the address-significance table (a hint for identical-code
# folding) and the linker options (libraries named in the source, of which
# there are none), so clang leaves both out.
EXE_NNUE_FLAGS = -DTARVO_NET_FILE='"$(EXE_NET)"' \
  $(if $(findstring clang,$(shell $(CXX) --version 2> /dev/null | head -n 1)),-fno-integrated-as -fno-addrsig -fno-autolink,)

.PHONY: all exe build run test bench profile sanitize tsan fuzz plot-deps syzygy-lib train-deps cross-deps cross-check release clean

all: $(if $(EXE),exe,build)

ifneq ($(filter exe,$(MAKECMDGOALS)),)
ifeq ($(EXE),)
$(error usage: make EXE=path [CXX=compiler] [EVALFILE=image])
endif
endif

ifneq ($(EXE),)
# An image of the wrong size (or no image) stops the build before anything
# is compiled, with the reason.
EXE_NET_PROBLEM := $(shell f="$(EVALFILE)"; if [ -d "$$f" ]; then echo "is a directory"; \
  elif [ ! -r "$$f" ]; then echo "cannot be read"; \
  else n=$$(wc -c < "$$f"); ok=; for b in $(NET_BYTES); do [ "$$n" -eq $$b ] && ok=1; done; \
  [ -n "$$ok" ] || echo "is $$n bytes, not a 394754-byte (256 hidden units) or 789506-byte (512) network image"; fi)
ifneq ($(EXE_NET_PROBLEM),)
$(error EVALFILE=$(EVALFILE) $(EXE_NET_PROBLEM))
endif
# Only nnue/nnue.o holds the image: it is rebuilt when the file, or the path
# EVALFILE names, changes.
$(shell mkdir -p $(EXE_OBJ) && { test "$$(cat $(EXE_OBJ)/net-path 2> /dev/null)" = "$(EXE_NET)" || \
  echo "$(EXE_NET)" > $(EXE_OBJ)/net-path; })
-include $(EXE_OBJECTS:.o=.d)
endif

$(EXE_OBJ)/%.o: src/%.cpp
	@mkdir -p $(@D)
	$(CXX) $(EXE_CXXFLAGS) -MMD -MP -c $< -o $@

# The processor check runs before anything else, on any x86-64 processor:
# compiled for the baseline, whatever ARCH says.
$(EXE_OBJ)/cpu_check.o: src/cpu_check.cpp
	@mkdir -p $(@D)
	$(CXX) $(EXE_CXXFLAGS) $(EXE_CHECK_FLAGS) -MMD -MP -c $< -o $@

$(EXE_OBJ)/nnue/nnue.o: src/nnue/nnue.cpp $(EXE_OBJ)/net-path $(EVALFILE)
	@mkdir -p $(@D)
	$(CXX) $(EXE_CXXFLAGS) $(EXE_NNUE_FLAGS) -MMD -MP -c $< -o $@

# The network must also pass the overflow bounds: the program just built
# loads its own image as EvalFile would and refuses it the same way. A
# program that does not run (a foreign one without its emulator, or one for
# more than this processor has) fails the build too: nothing is copied
# into place unchecked.
exe: $(EXE_OBJECTS)
	$(CXX) $(EXE_CXXFLAGS) $(EXE_OBJECTS) $(EXE_LDFLAGS) -o $(EXE_PROGRAM)
	@out=$$($(EXE_RUNNER) $(EXE_PROGRAM) "setoption name EvalFile value $(EXE_NET)" quit 2>&1 | tr -d '\r'); \
	  case "$$out" in *refused*) why=$${out#*refused: }; \
	  echo "EVALFILE=$(EVALFILE) is not a valid network image: $${why%; the network in use stays}" >&2; \
	  rm -f $(EXE_PROGRAM); exit 2;; \
	  *"EvalFile: using "*) ;; \
	  *) echo "$(EXE_PROGRAM) did not run$(if $(EXE_RUNNER), under its emulator,), so its network is unchecked: $$out" >&2; \
	  echo "(a foreign target needs its emulator: qemu-user for ARM64, wine64 for Windows; docs/targets.md)" >&2; \
	  rm -f $(EXE_PROGRAM); exit 2;; esac
	cp $(EXE_PROGRAM) $(EXE)

# Configured on every build, so CMAKE_FLAGS given later still take effect
# (CMake keeps them in its cache; a configure with nothing new is quick).
build: train-deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD)

# The Syzygy probing library, which the engine loads when a SyzygyPath is
# set (and the tests use): installed from Debian's packages when missing and
# this is root on a machine with apt; otherwise the engine runs without tables.
syzygy-lib:
	@ldconfig -p 2> /dev/null | grep -q 'libfathom\.so\.1 ' || { \
	  if [ "$$(id -u)" = 0 ] && command -v apt-get > /dev/null; then \
	    apt-get install -y libfathom1 > /dev/null 2>&1 || { apt-get update > /dev/null 2>&1 && apt-get install -y libfathom1 > /dev/null 2>&1; } || \
	      echo "warning: could not install libfathom1: tablebases stay off"; \
	  else echo "warning: libfathom1 is not installed: tablebases stay off (apt-get install libfathom1)"; fi; }

# The development files of liblzma and zlib, with which tarvo_trainer reads
# .xz and .gz data (the engine links neither): installed from Debian's
# packages when missing and this is root on a machine with apt; otherwise the
# trainer is built without them and says what to install when it meets such
# a file.
TRAIN_DEPS := liblzma-dev zlib1g-dev
train-deps:
	@printf '#include <lzma.h>\n#include <zlib.h>\n' | $(CXX) -E -x c++ - > /dev/null 2>&1 || { \
	  if [ "$$(id -u)" = 0 ] && command -v apt-get > /dev/null; then \
	    apt-get install -y $(TRAIN_DEPS) > /dev/null 2>&1 || { apt-get update > /dev/null 2>&1 && apt-get install -y $(TRAIN_DEPS) > /dev/null 2>&1; } || \
	      echo "warning: could not install $(TRAIN_DEPS): tarvo_trainer will not read .xz or .gz files"; \
	  else echo "warning: $(TRAIN_DEPS) are not installed: tarvo_trainer will not read .xz or .gz files (apt-get install $(TRAIN_DEPS))"; fi; }

# The cross compilers and emulators of the Windows and ARM64 builds
# (docs/targets.md): installed from Debian's packages when missing and this
# is root on a machine with apt; otherwise cross-check skips what it lacks.
CROSS_DEPS := g++-mingw-w64-x86-64 wine64 wine g++-aarch64-linux-gnu qemu-user
cross-deps:
	@{ command -v x86_64-w64-mingw32-g++-posix && command -v aarch64-linux-gnu-g++ && command -v qemu-aarch64 && \
	   command -v qemu-x86_64 && command -v wine; } > /dev/null 2>&1 || { \
	  if [ "$$(id -u)" = 0 ] && command -v apt-get > /dev/null; then \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y $(CROSS_DEPS) > /dev/null 2>&1 || { apt-get update > /dev/null 2>&1 && \
	      DEBIAN_FRONTEND=noninteractive apt-get install -y $(CROSS_DEPS) > /dev/null 2>&1; } || \
	      echo "warning: could not install $(CROSS_DEPS): cross-check skips the targets it cannot build or run"; \
	  else echo "warning: some of $(CROSS_DEPS) are not installed: cross-check skips the targets it cannot build or run"; fi; }

# The Windows and ARM64 builds, each with its bench count and perft
# self-test under wine and qemu, and the processor check under an older
# x86-64 model (tools/targets.sh).
CROSS_BUILD ?= build-cross
cross-check: cross-deps
	tools/targets.sh cross-check $(CROSS_BUILD)

# Every target this machine can build and run, with a manifest of file,
# target, sha256 and bench node count, in RELEASE_DIR.
RELEASE_DIR ?= build-release
release: cross-deps
	tools/targets.sh release $(RELEASE_DIR)

# The engine alone, so that it starts without waiting for the tests to build.
run: syzygy-lib
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) --target tarvo
	./$(BUILD)/tarvo

test: syzygy-lib build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j2

profile: build
	./$(BUILD)/tarvo profile

bench: build
	./$(BUILD)/tarvo bench

# Tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: syzygy-lib train-deps
	cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_SANITIZE=address,undefined
	cmake --build build-san
	ctest --test-dir build-san --output-on-failure --no-tests=error -j2

# The tests that run threads, under ThreadSanitizer: the search team, the
# command loop with its search thread (in process), the engine's background
# search driven through its methods, the data generator's
# workers, and the fuzzing corpus replayed through the loop. Left out: whole
# self-play games and the live-engine tests, whose ThreadSanitizer-built
# processes take minutes on a busy machine and run the same loop code the
# in-process tests do.
TSAN_TESTS ?= Thread|Search|TimePlan|Background|UciGo|^Engine[.]|DatagenDriver|FuzzCorpus
tsan: train-deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_SANITIZE=thread
	cmake --build build-tsan
	ctest --test-dir build-tsan --output-on-failure --no-tests=error -j2 -R '$(TSAN_TESTS)'

# libFuzzer harnesses built with clang (with AddressSanitizer and
# UndefinedBehaviorSanitizer), each run for FUZZ_SECONDS over its corpus in
# tests/fuzz/<harness>/. New inputs go to build-fuzz/corpus/<harness>/, a
# failing input to build-fuzz/crashes/; copy a failing input into
# tests/fuzz/<harness>/ once it is fixed, so `make test` replays it.
FUZZ_SECONDS ?= 60
FUZZ_HARNESSES ?= uci fen records viri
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
	rm -rf $(BUILD) $(EXE_BUILD) build-san build-tsan $(FUZZ_BUILD) $(CROSS_BUILD) $(RELEASE_DIR)
