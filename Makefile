# Wraps CMake so that a fresh machine needs only: make run, make test.

BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
SECONDS ?= 60
PACKAGES := cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev libvterm-dev
FUZZ_PACKAGES := afl++
PEER_PACKAGES := vim nano

# Sanitizer reports end the process with their own statuses, so that no test
# can take one for the editor's own exit.
export ASAN_OPTIONS ?= exitcode=86:abort_on_error=0:detect_leaks=1
export UBSAN_OPTIONS ?= halt_on_error=1:exitcode=87:print_stacktrace=1

.PHONY: all build asan run test bench bench-peers soak fuzz deps clean

all: build

# Installs what is missing of the given Debian packages.
define install_missing
	@missing=""; for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
		echo "installing:$$missing"; \
		apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DTESSERA_SANITIZE=ON -DTESSERA_BENCH=OFF

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD)

asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD)

run: build
	./$(BUILD)/tessera

# Every test, in the plain build and again under the address and
# undefined-behaviour sanitizers.
test: build asan
	cd $(BUILD) && ctest --output-on-failure -j2
	cd $(ASAN_BUILD) && ctest --output-on-failure -j2

bench: build
	./$(BUILD)/bench/text_bench

bench-peers: build
	$(call install_missing,$(PEER_PACKAGES))
	@dir=$$(mktemp -d); ./$(BUILD)/bench/bench_peers $(CURDIR)/$(BUILD)/tessera $$dir; status=$$?; rm -rf $$dir; exit $$status

# Randomised editing sessions for SECONDS seconds under the sanitizers; every
# seed is printed, and TESSERA_SEED=<seed> replays one exactly.
soak: asan
	TESSERA_SOAK_SECONDS=$(SECONDS) ./$(ASAN_BUILD)/tests/e2e_soak_test --gtest_filter='*Soak*'

# Coverage-guided fuzzing with AFL++, SECONDS seconds per target; new finds
# are added to the corpus that make test replays. The GCC plugin is used where
# it loads into this machine's compiler; otherwise AFL++'s classic GCC
# instrumentation.
fuzz: deps
	$(call install_missing,$(FUZZ_PACKAGES))
	@echo 'int main() {}' > /tmp/tessera-afl-probe.cpp; \
	if afl-g++-fast /tmp/tessera-afl-probe.cpp -o /tmp/tessera-afl-probe >/dev/null 2>&1; then cxx=afl-g++-fast; flags=-DTESSERA_AFL_PERSISTENT; \
	else echo "the AFL++ GCC plugin does not load here; using afl-g++"; cxx=afl-g++; flags=; fi; \
	rm -f /tmp/tessera-afl-probe*; \
	[ -f $(FUZZ_BUILD)/build.ninja ] || CXX=$$cxx cmake -S . -B $(FUZZ_BUILD) -G Ninja -DTESSERA_FUZZ=ON -DTESSERA_BENCH=OFF -DCMAKE_CXX_FLAGS="$$flags"
	cmake --build $(FUZZ_BUILD) --target fuzz_keys fuzz_piecetable
	tests/fuzz/run $(FUZZ_BUILD) $(SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
