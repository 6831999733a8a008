# Chimewell — build, run and test. `make run` and `make test` install whatever is missing first.

JOBS     ?= $(shell nproc)
BUILD    ?= build
TESTBUILD?= build-test
SANBUILD ?= build-asan
CMAKE_GEN = -G Ninja

.PHONY: FORCE all bootstrap clang-format-version pages pages-test build build-test run test test-unit test-pages test-sanitized sanitized-build bench soak fuzz format format-check check-layers clean package package-windows

all: build

bootstrap:
	@tools/bootstrap

# Sign-in client ids for the pages of `make run` and `make package` (see "Connecting a calendar" in
# the README); a value given here wins over pages/.env.local.
PAGES_ENV = $(if $(GOOGLE_CLIENT_ID),CHIMEWELL_GOOGLE_CLIENT_ID='$(GOOGLE_CLIENT_ID)') \
	$(if $(GOOGLE_CLIENT_SECRET),CHIMEWELL_GOOGLE_CLIENT_SECRET='$(GOOGLE_CLIENT_SECRET)') \
	$(if $(MICROSOFT_CLIENT_ID),CHIMEWELL_MICROSOFT_CLIENT_ID='$(MICROSOFT_CLIENT_ID)')

# The pages are built again only when something they are made of changed: their sources, the
# lock file, the configuration, an .env file, or the client ids given to make. So `make` says nothing
# when there is nothing to do, and a line before each step that takes a while.
PAGES_INPUTS := $(shell find pages/src pages/index.html pages/overlay.html pages/package.json \
	pages/package-lock.json pages/tsconfig.json pages/vite.config.ts -type f 2>/dev/null) $(wildcard pages/.env*)
# A digest of the client ids given to make (not the ids themselves), rewritten only when it changes.
PAGES_ENV_USED = pages/node_modules/.chimewell-pages-env

$(PAGES_ENV_USED): FORCE | bootstrap
	@printf '%s\n' "$(PAGES_ENV)" | sha256sum | cmp -s - $@ || printf '%s\n' "$(PAGES_ENV)" | sha256sum >$@

# Each build writes its index.html afresh, which stands for the whole folder.
pages: bootstrap pages/dist/index.html

pages/dist/index.html: $(PAGES_INPUTS) $(PAGES_ENV_USED) | bootstrap
	@echo "make: building the pages (pages/dist)"
	@cd pages && $(PAGES_ENV) npm run --silent build >/dev/null

# The pages of test builds (pages/dist-test): the same sources with the fake provider's client ids and
# loopback endpoints (pages/.env.fake-provider).
pages-test: pages pages/dist-test/index.html

pages/dist-test/index.html: $(PAGES_INPUTS) | bootstrap
	@echo "make: building the test pages (pages/dist-test)"
	@cd pages && npm run --silent build:test >/dev/null

# Says so before the first configuration of a build folder, which takes a while.
configure-note = @[ -f $(1)/CMakeCache.txt ] || echo "make: configuring $(1) with cmake"

FORCE:

# The program as users run it: release settings, real endpoints.
build: pages
	$(call configure-note,$(BUILD))
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHIMEWELL_TEST_BUILD=OFF >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) --target chimewell

# The program and its tests with every outside endpoint pointed at the loopback fakes.
build-test: pages-test
	$(call configure-note,$(TESTBUILD))
	@cmake -S . -B $(TESTBUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHIMEWELL_TEST_BUILD=ON >/dev/null
	@cmake --build $(TESTBUILD) -j$(JOBS)

# The .deb of the program as users run it, in $(BUILD)/.
package: build
	@cd $(BUILD) && cpack -G DEB

# The Windows program as users run it (cross-compiled with mingw-w64): $(BUILD)/build-win/chimewell-windows.zip
# with chimewell.exe, WebView2Loader.dll, a README.txt and the third-party notices. JOBS bounds its
# compilers and those of the Windows libraries it builds first.
package-windows: pages
	@CHIMEWELL_WINDOWS_JOBS=$(JOBS) tools/windows-tests package $(BUILD)/build-win

run: build
	$(BUILD)/chimewell

# Every suite: C++ unit tests, the pages' tests, then the session and end-to-end tests.
test: build-test
	@cd $(TESTBUILD) && ctest --output-on-failure -j$(JOBS) --timeout 900

test-unit: build-test
	@cd $(TESTBUILD) && ctest --output-on-failure -j$(JOBS) -L unit

test-pages: bootstrap
	@cd pages && npm test --silent

bench: build-test
	@tools/run-benchmarks $(TESTBUILD)

# The long run, apart from `bench` so that it stays short: SOAK_RUNS reminders answered one after another.
SOAK_RUNS ?= 40
soak: build-test
	@tools/bench/soak --runs $(SOAK_RUNS) $(TESTBUILD)

# The sanitizer folder: clang with AddressSanitizer (LeakSanitizer included) and UndefinedBehaviorSanitizer
# around every library, plus the fuzz targets' coverage. It holds the unit tests and the fuzz targets;
# each step builds only its own targets there.
sanitized-build: pages-test
	$(call configure-note,$(SANBUILD))
	@cmake -S . -B $(SANBUILD) $(CMAKE_GEN) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DCHIMEWELL_TEST_BUILD=ON -DCHIMEWELL_SANITIZE=ON -DCHIMEWELL_FUZZ=ON >/dev/null

# The C++ unit tests under the sanitizers; any finding fails its test.
test-sanitized: sanitized-build
	@cmake --build $(SANBUILD) -j$(JOBS) --target chimewell_unit_tests
	@cd $(SANBUILD) && $(CURDIR)/tools/sanitizer-env ctest --output-on-failure -j$(JOBS) -L unit

fuzz: sanitized-build
	@JOBS=$(JOBS) tools/run-fuzzers $(SANBUILD)

# Our C++ as .clang-format lays it out. The style is checked with clang-format 14 (Debian 12's): other
# versions break some lines differently, so the check refuses them. Every tracked .cpp/.h is ours; the
# generated sources live in the build folders.
CLANG_FORMAT ?= clang-format
CXX_FILES = git ls-files -z '*.cpp' '*.h'

clang-format-version:
	@$(CLANG_FORMAT) --version | grep -q 'clang-format version 14\.' || \
	  { echo "format: clang-format 14 is needed (Debian 12's clang-format); found: $$($(CLANG_FORMAT) --version)" >&2; exit 1; }

format: clang-format-version
	@$(CXX_FILES) | xargs -0 -n 40 -P $(JOBS) $(CLANG_FORMAT) -i

format-check: clang-format-version
	@$(CXX_FILES) | xargs -0 $(CLANG_FORMAT) --dry-run --Werror || \
	  { echo "format-check: the lines above are not laid out as .clang-format says; \`make format\` rewrites them" >&2; exit 1; }

# What each folder of src/ may include, where GUI and OS headers and conditions on the OS may stand,
# and one file name per header (the rules are the tables at the top of tools/check-layers).
check-layers:
	@tools/check-layers

clean:
	rm -rf $(BUILD) $(TESTBUILD) $(SANBUILD) pages/dist pages/dist-test
