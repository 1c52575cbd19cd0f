# SPDX-License-Identifier: BSD-3-Clause
# A thin wrapper over CMake and CTest.
#   make          build every flavour this machine can build
#   make test     install what is missing, build, run every suite
#   make demo     build the Octave flavour and run the demos in Octave
#   make octave   build the Octave flavours only (build/octave, build/octave-mex)
#   make octave-pkg  write the Octave package (a tarball for pkg install)
#   make deps     install what make test needs (deps-octave, deps-package,
#                 deps-python: what the Octave flavour and the demos, the
#                 package, the Python host need)
#   make dist     one archive per flavour for the version, in build/dist
#   make fuzz     fuzz every gateway for FUZZ_TIME seconds each (FUZZ_TARGETS: some)
#   make memcheck the C++ suites under valgrind
#   make corpus-digest  rewrite tests/corpus/digest.txt from this tree's outcomes
#                 (only for a change of bits or messages meant; name it in the commit)
#   make bench    the benchmarks: C++ suites (serial, then threaded) and Octave
#   make test-long  the longer suites (tests/long), not part of make test
#   make test-python  pip install . into build/venv, then the Python suites on it
#   make test-dask    the Dask suite alone (a cluster of worker processes)
#   make demo-python  the denoising demo in NumPy, on that package
BUILD    ?= build
ASAN     := $(BUILD)/asan
TSAN     := $(BUILD)/tsan
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CXX_SAN  ?= $(shell command -v clang++ >/dev/null 2>&1 && echo clang++ || echo g++)
THREADED := $(BUILD)/threaded
# The Windows cross build: its tree, and the toolbox folder of its DLLs.
WIN_TREE := $(BUILD)/windows-tree
WIN_DIR  := $(abspath $(BUILD))/windows
MINGW    := $(shell command -v x86_64-w64-mingw32-g++-posix 2>/dev/null)
WINE     := $(firstword $(wildcard /usr/lib/wine/wine64) $(shell command -v wine64 2>/dev/null))
WINEENV  := WINEPREFIX=$(abspath $(WIN_TREE))/wineprefix WINEDEBUG=-all
CORPUS   := $(BUILD)/corpus
# The committed digest of the corpus outcomes (make corpus-digest rewrites it).
CORPUS_DIGEST := tests/corpus/digest.txt
# The stand-in flavour built with clang and libc++: another C++ library
# must give the same bits.
LIBCXX   := $(BUILD)/libcxx
LIBCXX_FLAGS := -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
  -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ -DCMAKE_SHARED_LINKER_FLAGS=-stdlib=libc++ \
  -DCMAKE_MODULE_LINKER_FLAGS=-stdlib=libc++ -DTOOLBOX_OCTAVE=OFF -DTOOLBOX_BENCH=OFF
# The fuzz targets' tree; seconds per target of the short runs in make test
# and of make fuzz; the targets make fuzz runs (empty: every one).
FUZZ     := $(BUILD)/fuzz
CXX_FUZZ ?= clang++
FUZZ_SHORT ?= 3
FUZZ_TIME  ?= 60
FUZZ_TARGETS ?=
OCTAVE   := octave-cli --norc --no-history --quiet --no-window-system
# Debian's interpreter (the one that sees Debian's NumPy), and the virtual
# environment the package is pip-installed into for the tests.
PYTHON   := /usr/bin/python3
VENV     := $(BUILD)/venv
# The threaded functions (threaded somewhere), from the list of functions.
THREADED_FUNCTIONS := $(shell awk '/^[a-z]/ && $$3 != "never" { print $$1 }' src/functions.txt)
empty :=
space := $(empty) $(empty)
THREADED_ALT := $(subst $(space),|,$(strip $(THREADED_FUNCTIONS)))

.PHONY: test-long
.PHONY: all build build-main build-windows deps deps-octave deps-package deps-python test test-main python-install test-python test-dask demo-python test-asan test-threaded test-tsan test-windows \
        test-corpus corpus-digest build-libcxx test-dist test-fuzz fuzz fuzz-build memcheck demo octave octave-pkg dist clean

all: build

# The Debian packages of one purpose, installed when missing as root, else
# named (scripts/deps.sh lists them).
deps:
	@bash scripts/deps.sh test
deps-octave:
	@bash scripts/deps.sh octave
deps-package:
	@bash scripts/deps.sh package
deps-python:
	@bash scripts/deps.sh python

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD)

build: build-main
	@$(MAKE) --no-print-directory build-windows

# The Linux flavours: build/mex (MATLAB ABI), build/octave (Octave's native
# .oct files) and build/octave-mex (Octave's MEX interface).
build-main: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Windows x64 DLLs in build/windows, when mingw-w64 is present.
build-windows:
ifneq ($(MINGW),)
	cmake -S . -B $(WIN_TREE) -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/mingw-w64.cmake) \
	  -DTOOLBOX_OCTAVE=OFF -DTOOLBOX_MEX_DIR=$(WIN_DIR) -DTOOLBOX_TEST_LAUNCHER=$(WINE)
	cmake --build $(WIN_TREE) -j $(JOBS)
else
	@echo "Windows build skipped: mingw-w64 is not installed"
endif

test: deps
	$(MAKE) --no-print-directory test-main
	$(MAKE) --no-print-directory test-python
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-tsan
	$(MAKE) --no-print-directory test-threaded
	$(MAKE) --no-print-directory test-windows
	$(MAKE) --no-print-directory test-corpus
	$(MAKE) --no-print-directory test-dist
	$(MAKE) --no-print-directory test-fuzz
	@if command -v valgrind >/dev/null 2>&1; then $(MAKE) --no-print-directory memcheck; \
	 else echo "memcheck skipped: valgrind is not installed"; fi

test-main: build-main
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The longer suites: blockclip's levels against the exact projection on
# the benchmark's full shapes (a minute or two).
test-long: build-main
	ctest --test-dir $(BUILD) -C long --output-on-failure -R blockclip_accuracy_long

# The package as a user installs it: pip into a virtual environment that
# sees Debian's packages, offline, with the build backend Debian ships.
python-install: deps-python
	$(PYTHON) -m venv --system-site-packages $(VENV)
	$(VENV)/bin/pip install -q --no-build-isolation --no-index .

# The Python suites on the installed package (run from the build folder, so
# that the source tree's python/ is not on the path).
test-python: python-install
	cd $(BUILD) && PYTHONDONTWRITEBYTECODE=1 $(abspath $(VENV))/bin/python -m pytest -q -p no:cacheprovider \
	  $(abspath tests/python)

# The Dask suite alone (test-python runs it with the others): a cluster of
# two worker processes, on the installed package.
test-dask: python-install
	cd $(BUILD) && PYTHONDONTWRITEBYTECODE=1 $(abspath $(VENV))/bin/python -m pytest -q -p no:cacheprovider \
	  $(abspath tests/python/test_dask.py)

# The C++ suites again, everything built with AddressSanitizer and UBSan,
# every threaded function on its threads however small its loop, and the
# outputs left to the drivers starting as a poison pattern. Built with clang
# (where present) and every warning an error, as test-threaded is with the
# default compiler (g++): the project's code builds without a warning.
test-asan:
	cmake -S . -B $(ASAN) -DTOOLBOX_SANITIZE=ON -DCMAKE_CXX_COMPILER=$(CXX_SAN) -DTOOLBOX_WERROR=ON \
	  -DTOOLBOX_THREADED=ON -DTOOLBOX_SERIAL_BELOW=0 -DTOOLBOX_POISON_UNFILLED=ON
	cmake --build $(ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)

# The Linux and Octave flavours with every threaded function on its threads;
# every warning an error.
test-threaded:
	cmake -S . -B $(THREADED) -DTOOLBOX_THREADED=ON -DTOOLBOX_WERROR=ON
	cmake --build $(THREADED) -j $(JOBS)
	ctest --test-dir $(THREADED) --output-on-failure -j $(JOBS)

# ThreadSanitizer on the concurrency test, the loop helper and the suites of
# the threaded functions, every loop on its threads.
TSAN_SUITES := concurrency|parallel|unload|$(THREADED_ALT)
test-tsan:
	cmake -S . -B $(TSAN) -DTOOLBOX_SANITIZE=ON -DTOOLBOX_SANITIZERS=thread -DCMAKE_CXX_COMPILER=$(CXX_SAN) \
	  -DTOOLBOX_THREADED=ON -DTOOLBOX_SERIAL_BELOW=0 -DTOOLBOX_BENCH=OFF
	cmake --build $(TSAN) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN) --output-on-failure -j $(JOBS) -R '$(TSAN_SUITES)'

# The C++ suites on the Windows DLLs, under wine.
test-windows: build-windows
ifneq ($(and $(MINGW),$(WINE)),)
	$(WINEENV) $(WINE) wineboot -i >/dev/null 2>&1 || true
	ctest --test-dir $(WIN_TREE) --output-on-failure -j $(JOBS)
else
	@echo "Windows suite skipped: mingw-w64 or wine is not installed"
endif

# The binaries and the corpus runner of the libc++ flavour (the tests'
# GoogleTest libraries are built for GCC's library, so only these).
build-libcxx:
	cmake -S . -B $(LIBCXX) $(LIBCXX_FLAGS)
	cmake --build $(LIBCXX) -j $(JOBS) --target corpus_run

# One corpus of calls through every build, and through the main build with
# the run-time instruction-set choice capped: the outputs must agree bit for
# bit, and with the committed digest (corpus-digest below).
CORPUS_RESULTS := $(addprefix $(CORPUS)/,linux.txt linux-sse2.txt linux-scalar.txt linux-threaded.txt \
  libcxx.txt python.txt octave.txt octave-threaded.txt octave-mex.txt octave-mex-threaded.txt \
  $(if $(and $(MINGW),$(WINE)),windows.txt))
test-corpus: build-libcxx python-install
	mkdir -p $(CORPUS)
	$(BUILD)/tests/corpus_run inputs $(CORPUS)/inputs.txt
	$(BUILD)/tests/corpus_run run $(CORPUS)/linux.txt
	EPITOOLBOX_ISA=sse2 $(BUILD)/tests/corpus_run run $(CORPUS)/linux-sse2.txt
	EPITOOLBOX_ISA=scalar $(BUILD)/tests/corpus_run run $(CORPUS)/linux-scalar.txt
	TOOLBOX_MEX_DIR=$(abspath $(LIBCXX))/mex $(LIBCXX)/tests/corpus_run run $(CORPUS)/libcxx.txt
	TOOLBOX_MEX_DIR=$(abspath $(THREADED))/mex $(THREADED)/tests/corpus_run run $(CORPUS)/linux-threaded.txt
	$(OCTAVE) --eval "addpath('$(BUILD)/octave'); addpath('tests/corpus'); corpus_run('$(CORPUS)/inputs.txt', '$(CORPUS)/octave.txt')"
	$(OCTAVE) --eval "addpath('$(THREADED)/octave'); addpath('tests/corpus'); corpus_run('$(CORPUS)/inputs.txt', '$(CORPUS)/octave-threaded.txt')"
	$(OCTAVE) --eval "addpath('$(BUILD)/octave-mex'); addpath('tests/corpus'); corpus_run('$(CORPUS)/inputs.txt', '$(CORPUS)/octave-mex.txt')"
	$(OCTAVE) --eval "addpath('$(THREADED)/octave-mex'); addpath('tests/corpus'); corpus_run('$(CORPUS)/inputs.txt', '$(CORPUS)/octave-mex-threaded.txt')"
	$(VENV)/bin/python tests/corpus/corpus_run.py $(CORPUS)/inputs.txt $(CORPUS)/python.txt
ifneq ($(and $(MINGW),$(WINE)),)
	cd $(WIN_TREE)/bin && $(WINEENV) $(WINE) corpus_run.exe run $(abspath $(CORPUS))/windows.txt
endif
	bash tests/corpus/compare_builds.sh $(CORPUS_RESULTS)
	bash tests/corpus/digest.sh check $(CORPUS_DIGEST) $(CORPUS_RESULTS)

# The committed digest of the corpus outcomes, rewritten from the main
# build's. Every build must then give it (make test-corpus); the commit that
# changes it says which functions' bits or messages changed and why.
corpus-digest: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target corpus_run
	mkdir -p $(CORPUS)
	$(BUILD)/tests/corpus_run run $(CORPUS)/linux.txt
	bash tests/corpus/digest.sh write $(CORPUS)/linux.txt $(CORPUS_DIGEST)

# One libFuzzer program per gateway, the host and the deliverables built with
# ASan, UBSan and coverage instrumentation (clang++), every threaded function
# on its threads.
fuzz-build:
	cmake -S . -B $(FUZZ) -DTOOLBOX_SANITIZE=ON -DTOOLBOX_FUZZ=ON -DTOOLBOX_TESTS=OFF \
	  -DTOOLBOX_OCTAVE=OFF -DCMAKE_CXX_COMPILER=$(CXX_FUZZ) -DTOOLBOX_THREADED=ON -DTOOLBOX_SERIAL_BELOW=0
	cmake --build $(FUZZ) -j $(JOBS)

# make test: every target for FUZZ_SHORT seconds, from its committed corpus.
test-fuzz: fuzz-build
	bash fuzz/run.sh $(FUZZ) $(FUZZ_SHORT) $(JOBS)

# Longer runs: make fuzz FUZZ_TIME=600 FUZZ_TARGETS="graphgrad graphdiv"
fuzz: fuzz-build
	bash fuzz/run.sh $(FUZZ) $(FUZZ_TIME) $(JOBS) $(FUZZ_TARGETS)

# The C++ suites of the main build under valgrind's memcheck: no error, no leak.
memcheck: build-main
	bash tests/memcheck.sh $(BUILD) $(JOBS)

# The Octave flavour, then the two demos: the short one (blockclip, dyadsum),
# which writes build/demo/sparse.png, then the denoising one, which writes
# build/demo/denoise.png. Needs Octave, its development files, a C++17
# compiler, CMake and make, nothing of the test chain.
demo: deps-octave $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target toolbox_octave toolbox_help
	octave-cli --norc --no-history --quiet --no-window-system \
	  --eval "addpath('$(BUILD)/octave'); addpath('toolbox/demos'); \
	          demo_sparse('$(BUILD)/demo/sparse.png'); disp(''); \
	          demo_denoise('$(BUILD)/demo/denoise.png'); exit(0)"

# The Python demo on the pip-installed package: build/demo/denoise-python.png.
demo-python: python-install
	$(VENV)/bin/python toolbox/demos/demo_denoise.py --out $(BUILD)/demo/denoise-python.png

# The Octave flavours alone: the native binaries in build/octave and the MEX
# ones in build/octave-mex, each with the help files, Contents.m and
# LICENSE; no tests, benchmarks or other flavours are built.
octave: deps-octave $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target toolbox_octave toolbox_help

# build/octave-pkg/epitoolbox-<version>.tar.gz, built from the sources by
# pkg install on the user's machine.
octave-pkg: deps-package
	@bash scripts/octave_pkg.sh $(BUILD)/octave-pkg

# build/dist: for the version in VERSION, one archive per flavour, each a
# toolbox folder ready for addpath (binaries, help files, Contents.m,
# LICENSE, README): epitoolbox-<version>-mexa64.tar.gz (Linux),
# -mexw64.zip (Windows, when mingw-w64 is present), -octave.tar.gz (the
# Octave binaries), the Octave package epitoolbox-<version>.tar.gz, and the
# Python package: its source archive epitoolbox-<version>.python.tar.gz
# and a wheel for this machine's interpreter.
DIST := $(BUILD)/dist
dist: build
	rm -rf $(DIST)
	bash scripts/dist.sh $(DIST) mexa64 $(BUILD)/mex
	bash scripts/dist.sh $(DIST) octave $(BUILD)/octave
ifneq ($(MINGW),)
	bash scripts/dist.sh $(DIST) mexw64 $(WIN_DIR)
endif
	bash scripts/octave_pkg.sh $(DIST)
	$(MAKE) --no-print-directory python-install
	$(VENV)/bin/python setup.py -q sdist -d $(DIST)/python
	mv $(DIST)/python/epitoolbox-*.tar.gz $(DIST)/epitoolbox-$$(head -n 1 VERSION).python.tar.gz
	rmdir $(DIST)/python
	$(VENV)/bin/pip wheel -q --no-build-isolation --no-index --no-deps -w $(DIST) .

# Every archive of make dist unpacked and every function called from it (the
# Windows one under wine, through the stand-in host built for Windows).
test-dist: dist
	bash tests/check_dist.sh $(DIST) $(BUILD) $(if $(and $(MINGW),$(WINE)),$(WIN_TREE) $(WINE))
	bash tests/check_python_dist.sh $(DIST)

# The C++ suites on one thread, then the threaded drivers on their own
# threads with the speed-up over the serial run, then the threaded drivers
# against their serial calls side by side (threads_bench --compare: threads
# started for the call and the team kept between calls), on the machine as
# it is and, where threads_bench can, with a busy process of its own on
# every processor (about a minute of a fully loaded machine), then every function
# through Octave beside the vectorized alternatives (BLAS on one thread, as
# the toolbox's own products are) and beside the MEX flavour for Octave, the
# memory-bound ones at 2^22 pixels against zeros of their outputs, the peak
# memory of a call through either interface, and the demo's TV iteration
# through either, then every function through the Python package (fixed
# cost, against np.empty plus the call with out=, against vectorized NumPy,
# peak memory), and last the summary of the speed targets from all of it.
# Tables in Markdown, each program's also written to $(BENCH_DIR) (serial.md,
# threaded.md, threads.md, threads_loaded.md, octave.md, python.md, summary.md; the C++ suites'
# JSON in serial.json and threaded.json). BENCH_ARGS reaches both Google
# Benchmark programs (say BENCH_ARGS=--benchmark_filter=supcone).
BENCH_DIR      := $(BUILD)/bench
# The threaded functions, their weighted forms and graphdiv's irregular
# graph (not supcone's serial reference and weight check), and the copy on
# the drivers' threads.
BENCH_THREADED := ^($(THREADED_ALT))(_weighted|_irregular)?/|^copy/
BENCH_RUN      := --benchmark_min_time=0.2 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
.PHONY: bench bench-summary
# bash with pipefail, so that a program that fails fails make bench through its tee.
bench bench-summary: SHELL := /bin/bash
bench bench-summary: .SHELLFLAGS := -o pipefail -c
bench: deps build-main python-install
	mkdir -p $(BENCH_DIR)
	$(BENCH_DIR)/toolbox_bench $(BENCH_RUN) --write_times=$(BENCH_DIR)/serial.txt \
	  --benchmark_out=$(BENCH_DIR)/serial.json $(BENCH_ARGS) | tee $(BENCH_DIR)/serial.md
	$(BENCH_DIR)/toolbox_bench_threaded $(BENCH_RUN) --benchmark_filter='$(BENCH_THREADED)' \
	  --serial_times=$(BENCH_DIR)/serial.txt --benchmark_out=$(BENCH_DIR)/threaded.json $(BENCH_ARGS) \
	  | tee $(BENCH_DIR)/threaded.md
	(uptime; $(BENCH_DIR)/threads_bench --compare; uptime) | tee $(BENCH_DIR)/threads.md
	if { $(BENCH_DIR)/threads_bench --usage 2>&1 || true; } | grep -q -e '--load'; then \
	  (uptime; $(BENCH_DIR)/threads_bench --compare --load; uptime) | tee $(BENCH_DIR)/threads_loaded.md; \
	else rm -f $(BENCH_DIR)/threads_loaded.md; echo "threads_bench cannot load the machine: no loaded run"; fi
	OPENBLAS_NUM_THREADS=1 $(OCTAVE) \
	  --eval "addpath('$(BUILD)/octave'); addpath('bench/octave'); bench_toolbox (false, '$(abspath $(BUILD))/octave-mex'); \
	          bench_memory ('$(abspath $(BUILD))/octave', '$(abspath $(BUILD))/octave-mex'); \
	          bench_tv ('$(abspath $(BUILD))/octave', '$(abspath $(BUILD))/octave-mex');" \
	  | tee $(BENCH_DIR)/octave.md
	OPENBLAS_NUM_THREADS=1 $(VENV)/bin/python bench/python/bench_python.py --driver-timer $(BENCH_DIR)/driver_timer \
	  | tee $(BENCH_DIR)/python.md
	$(MAKE) --no-print-directory bench-summary

# The summary of the speed targets from the outputs of the last make bench.
bench-summary:
	$(PYTHON) bench/summary.py $(BENCH_DIR) | tee $(BENCH_DIR)/summary.md

clean:
	rm -rf $(BUILD)
