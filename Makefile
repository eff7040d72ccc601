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

.PHONY: all exe build run test bench profile sanitize tsan plot-deps clean

all: $(if $(EXE),exe,build)

exe:
	@test -n "$(EXE)" || { echo "usage: make EXE=path" >&2; exit 2; }
	cmake -S . -B $(EXE_BUILD) $(EXE_GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTARVO_TESTS=OFF $(EXE_COMPILER) $(CMAKE_FLAGS)
	cmake --build $(EXE_BUILD) --target tarvo
	cp $(EXE_BUILD)/tarvo $(EXE)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD)

run: build
	./$(BUILD)/tarvo

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2

profile: build
	./$(BUILD)/tarvo profile

bench: build
	./$(BUILD)/tarvo bench

# Tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_SANITIZE=address,undefined
	cmake --build build-san
	ctest --test-dir build-san --output-on-failure -j2

# A threaded search under ThreadSanitizer.
tsan:
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_SANITIZE=thread
	cmake --build build-tsan
	ctest --test-dir build-tsan --output-on-failure -R 'Thread|Search'

# gnuplot, for tools/plot_loss.sh (the only extra package the tools need).
plot-deps:
	apt-get update && apt-get install -y gnuplot-nox

clean:
	rm -rf $(BUILD) $(EXE_BUILD) build-san build-tsan
