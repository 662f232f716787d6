# Wraps CMake so that a fresh machine needs only: make run, make test.

BUILD ?= build
CMAKE_FLAGS ?=
TEST_PACKAGES := libvterm-dev pkg-config cmake ninja-build g++ libgtest-dev libbenchmark-dev

.PHONY: all build run test bench deps clean

all: build

# Installs the packages the build and the tests need when one is missing.
deps:
	@missing=""; for p in $(TEST_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
		echo "installing:$$missing"; \
		apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD)

run: build
	./$(BUILD)/tessera

test: build
	cd $(BUILD) && ctest --output-on-failure -j2

bench: build
	./$(BUILD)/bench/text_bench

clean:
	rm -rf $(BUILD) build-asan
