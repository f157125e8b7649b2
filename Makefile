# The two commands of the README:
#   make run    installs what is missing to build and run, builds the programs, starts Korvelin
#   make test   installs what is missing, builds (plain and with sanitizers), and runs every test
#               (the window-free tests also under ThreadSanitizer)
# and for installing:
#   make install [PREFIX=/usr/local] [DESTDIR=]   the programs, desktop files and manual pages
#   make deb                                      a Debian package in the build folder
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 20
PREFIX ?= /usr/local

.PHONY: run test setup setup-run setup-package build build-programs install deb build-asan \
  build-tsan build-fuzz test-plain test-asan test-tsan test-fuzz bench clean

run: setup-run build-programs
	./$(BUILD)/app/korvelin

setup:
	@scripts/setup.sh test

setup-run:
	@scripts/setup.sh run

setup-package:
	@scripts/setup.sh package

# The programs only: no tests or benchmarks, so neither GoogleTest nor Google Benchmark is needed.
build-programs:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVELIN_TESTS=OFF \
	  -DKORVELIN_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS)

build:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVELIN_TESTS=ON \
	  -DKORVELIN_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

install: setup-run build-programs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

deb: setup-package build-programs
	cd $(BUILD) && cpack -G DEB

build-asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVELIN_SANITIZE=ON -DKORVELIN_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# ThreadSanitizer: the window-free code only. The toolkit's libraries are not instrumented, so
# the window's tests run in the other builds.
build-tsan:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVELIN_TSAN=ON \
	  -DKORVELIN_TESTS=ON -DKORVELIN_GUI=OFF -DKORVELIN_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS)

build-fuzz:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVELIN_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# Every test of that build, stopping at the first race report. setarch -R: the sanitizer's
# fixed memory layout does not fit kernels that randomise mappings over more address bits.
# The suppressions file is named only while it holds a rule: programs that the tests run as
# another user could not read it inside a private clone, and ThreadSanitizer stops a program
# whose suppressions file cannot be read.
TSAN_SUPPRESSIONS := $(if $(shell grep -v -E '^[[:space:]]*(\#.*)?$$' scripts/tsan.supp),\
  suppressions=$(CURDIR)/scripts/tsan.supp)
test-tsan: build-tsan
	cd $(TSAN_BUILD) && \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 $(TSAN_SUPPRESSIONS)" \
	  setarch $$(uname -m) -R ctest --output-on-failure -j $(JOBS)

test-fuzz: build-fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzzers.sh $(FUZZ_BUILD)

test: setup
	$(MAKE) test-plain
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-fuzz

bench: setup build
	scripts/run-benchmarks.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
