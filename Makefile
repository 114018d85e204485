# The set-up commands of the README: `make run`, `make test` and `make install`.
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The test build: release settings (no debug information, Qt's debug checks
# off) but not optimised: optimising took about a third of the build's CPU
# time and the tests gain nothing from it (see CMakeLists.txt). `make run`
# and the package stay optimised; `make test-asan` runs the code at -O1. A
# compiler warning fails the test build (VT_WERROR), not the others.
TEST_CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O0 -DVT_WERROR=ON
# The sanitizer build (make test-asan): AddressSanitizer and UndefinedBehaviorSanitizer
# on every library and test program, line tables only; a finding stops the test at once.
ASAN_BUILD_DIR ?= build-asan
ASAN_FLAGS := -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
ASAN_CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
	"-DCMAKE_CXX_FLAGS=$(ASAN_FLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
	"-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined"
ASAN_ENV := ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: deps configure build build-app run install package test test-asan bench clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

# `make run` builds only the program and what it links; `make test` builds the rest.
build-app: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target vantoro

run: build-app
	$(BUILD_DIR)/host/vantoro

# Installs the program of `make run`, its libraries, icon and menu entry under
# PREFIX (sudo unless root; `make install PREFIX=~/.local SUDO=` for one user).
PREFIX ?= /usr/local
SUDO ?= $(if $(filter 0,$(shell id -u)),,sudo)
install: build-app
	$(SUDO) cmake --install $(BUILD_DIR) --strip --prefix $(PREFIX)

# The Debian package of the same files, in $(BUILD_DIR).
package: build-app
	cd $(BUILD_DIR) && cpack -G DEB

test: deps
	cmake -S . -B $(TEST_BUILD_DIR) $(TEST_CMAKE_FLAGS)
	cmake --build $(TEST_BUILD_DIR) --parallel $(JOBS)
	QT_QPA_PLATFORM=offscreen ctest --test-dir $(TEST_BUILD_DIR) -j$(JOBS) --timeout 120 --output-on-failure

# Run before resolving anything that touches screens or the store.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD_DIR) $(ASAN_CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD_DIR) --parallel $(JOBS)
	$(ASAN_ENV) QT_QPA_PLATFORM=offscreen ctest --test-dir $(ASAN_BUILD_DIR) -j$(JOBS) --timeout 600 --output-on-failure

# Every benchmark program, each run to its end; exits 1 when one missed a
# goal (or failed). Their folders beside them (bench_*_autogen) are no programs.
bench: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target bench_all
	@fallite=""; for b in $(BUILD_DIR)/bench/bench_*; do \
	  [ -f "$$b" ] && [ -x "$$b" ] || continue; \
	  echo "== $$b"; "$$b" || fallite="$$fallite $$(basename $$b)"; \
	done; \
	if [ -n "$$fallite" ]; then echo "Obiettivi mancati o errori:$$fallite"; exit 1; fi

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) $(ASAN_BUILD_DIR)
