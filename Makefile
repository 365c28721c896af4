# make run   installs what is missing, builds (Release) and starts Moxel on the default data folder
# make test  installs what is missing, builds and runs every test
# make test-tsan builds the C++ tests under ThreadSanitizer (build/tsan) and runs them
# make bench runs the benchmarks
# make wire-types writes the front end's generated command and event types again
# make check-style runs the format check and clang-tidy (CHANGED=1: only on files changed from main)
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(JOBS)
# Each browser test file runs a sanitized Moxel and a browser, up to two cores' worth, though on two
# cores one file alone leaves a quarter of them idle.
E2E_JOBS ?= $(shell echo $$(( $(JOBS) < 4 ? $(JOBS) : ($(JOBS) + 1) / 2 )))
RELEASE_DIR := build/release
TEST_DIR := build/test
TSAN_DIR := build/tsan
CMAKE_FLAGS := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: prefetch-sample-media deps build-release build-test build-tsan run test test-tsan bench clean ui-build ui-test check-style wire-types

deps:
	@scripts/install-deps

build-release: deps
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DMOXEL_BUILD_TESTS=OFF -DMOXEL_BUILD_BENCH=OFF -DMOXEL_DEBUG_BUILD=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The test build is the sanitizer build: every test, and the browser tests' moxel, runs under
# AddressSanitizer and UndefinedBehaviorSanitizer. It is optimised as those advise (-O1) and keeps
# the line tables their reports need (-g1), which halves what each file costs to build. It also
# builds release copies of the scan and analysis modules (tests/release), whose tests run the
# release configuration. Assertions stay on (no NDEBUG): the lock contracts and the other
# invariants the code states run under every test.
TEST_FLAGS := -O1 -g1
build-test: deps
	cmake -S . -B $(TEST_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOXEL_SANITIZE=address,undefined -DMOXEL_BUILD_BENCH=OFF -DMOXEL_DEBUG_BUILD=ON -DMOXEL_WARNINGS_AS_ERRORS=ON \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(TEST_FLAGS)" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(TEST_FLAGS)"
	cmake --build $(TEST_DIR) -j $(JOBS)

# The ThreadSanitizer build keeps the assertions on, as the test build does: its flags take the
# place of the configuration's, which carry -DNDEBUG.
build-tsan: deps
	cmake -S . -B $(TSAN_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOXEL_SANITIZE=thread -DMOXEL_BUILD_BENCH=OFF -DMOXEL_RELEASE_TESTS=OFF -DMOXEL_DEBUG_BUILD=ON \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(TEST_FLAGS)" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(TEST_FLAGS)"
	cmake --build $(TSAN_DIR) -j $(JOBS)

run: build-release ui-build
	$(RELEASE_DIR)/src/app/moxel $(ARGS)

# The front end's generated types (ui/src/api/wire.generated.ts), written again from the back end's
# declarations; the test wire_types_current fails while the committed file differs from them.
wire-types: build-test
	$(TEST_DIR)/tests/wire/moxel_print_wire_types ui/src/api/wire.generated.ts

# make test checks the format of every C++ file and runs clang-tidy over every translation unit not
# already found clean: .clang-tidy-clean holds the fingerprints of those (scripts/check-tidy says
# what goes into one), so an unchanged tree costs seconds and a changed file re-checks each unit that
# includes it. CHECK_FORMAT=0 and CHECK_TIDY=0 leave them out.
CHECK_FORMAT ?= 1
CHECK_TIDY ?= 1
# The real sample files are fetched while the tests build: the download waits on the network, the
# build on the processors (ctest's sample_media test waits for this fetch and finds it done).
SAMPLE_MEDIA_SCRIPT := $(shell scripts/sample-media-script)
prefetch-sample-media: deps
	@mkdir -p $(TEST_DIR)
	@(tests/release/fetch-sample-media "$(SAMPLE_MEDIA_SCRIPT)" $(abspath $(TEST_DIR))/sample-media \
	  > $(TEST_DIR)/sample-media-fetch.log 2>&1 &)

test: prefetch-sample-media build-test ui-build
ifeq ($(CHECK_FORMAT),1)
	scripts/check-format
endif
ifeq ($(CHECK_TIDY),1)
	JOBS=$(JOBS) scripts/check-tidy $(TEST_DIR) --new
endif
	cd $(TEST_DIR) && ctest --output-on-failure -j $(CTEST_JOBS)
	$(MAKE) --no-print-directory ui-test

# The format check and clang-tidy (.clang-format, .clang-tidy) over every C++ file, which writes
# .clang-tidy-clean afresh, or with CHANGED=1 over those that differ from main; clang-tidy reads the
# test build's compile commands.
CHANGED ?= 0
check-style:
	@[ -f $(TEST_DIR)/compile_commands.json ] || $(MAKE) --no-print-directory build-test
	scripts/check-format $(if $(filter 1,$(CHANGED)),--changed)
	JOBS=$(JOBS) scripts/check-tidy $(TEST_DIR) $(if $(filter 1,$(CHANGED)),--changed)

test-tsan: build-tsan
	cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS)

# The benchmarks are built only here, not by make run or make test.
bench: deps
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DMOXEL_BUILD_TESTS=OFF -DMOXEL_BUILD_BENCH=ON -DMOXEL_DEBUG_BUILD=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	bench/run $(RELEASE_DIR)

clean:
	rm -rf build

# Front end (ui/): npm packages when missing or changed, the build into ui/dist, its tests.
UI_SOURCES := $(shell find ui/src -type f 2>/dev/null) ui/index.html ui/package.json ui/vite.config.ts ui/svelte.config.js

ui/node_modules/.package-lock.json: ui/package-lock.json
	cd ui && npm ci --no-audit --no-fund

# The list of open-source software is made first, from the packages the bundle really holds.
ui/dist/index.html: ui/node_modules/.package-lock.json $(UI_SOURCES) scripts/make-licence-list.mjs
	node scripts/make-licence-list.mjs
	cd ui && npx vite build

ui-build: ui/dist/index.html

# Vite and Vitest strip the types without checking them: svelte-check does. A finding of
# svelte-check or ESLint (.ts and .svelte files), warnings too, fails the target.
ui-test: ui-build
	cd ui && npx svelte-check --tsconfig ./tsconfig.json --fail-on-warnings
	cd ui && npx eslint --max-warnings 0 .
	cd ui && npx vitest run
	node --test --test-concurrency=$(E2E_JOBS) tests/e2e/
