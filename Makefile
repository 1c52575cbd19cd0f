# A thin wrapper over CMake and CTest.
#   make          build every flavour this machine can build
#   make test     install what is missing, build, run every suite
#   make demo     build the Octave flavour and run the demo in Octave
#   make octave-pkg  write the Octave package (a tarball for pkg install)
BUILD    ?= build
ASAN     := $(BUILD)/asan
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CXX_SAN  ?= $(shell command -v clang++ >/dev/null 2>&1 && echo clang++ || echo g++)

.PHONY: all build deps test test-main test-asan demo octave-pkg clean

all: build

deps:
	@bash scripts/deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	$(MAKE) --no-print-directory test-main
	$(MAKE) --no-print-directory test-asan

test-main: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The C++ suites again, everything built with AddressSanitizer and UBSan.
test-asan:
	cmake -S . -B $(ASAN) -DTOOLBOX_SANITIZE=ON -DCMAKE_CXX_COMPILER=$(CXX_SAN)
	cmake --build $(ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)

demo: deps build
	octave-cli --norc --no-history --quiet --no-window-system \
	  --eval "addpath('$(BUILD)/octave'); addpath('toolbox/demos'); demo_roundcone"

# build/octave-pkg/epitoolbox-<version>.tar.gz, built from the sources by
# pkg install on the user's machine.
octave-pkg:
	@bash scripts/octave_pkg.sh $(BUILD)/octave-pkg

clean:
	rm -rf $(BUILD)
