# Thin wrapper around CMake + Ninja so that the usual commands are one word.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all build run test bench profile sanitize tsan plot-deps clean

all: build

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
	rm -rf $(BUILD) build-san build-tsan
