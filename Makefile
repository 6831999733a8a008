# Chimewell — build, run and test. `make run` and `make test` install whatever is missing first.

JOBS     ?= $(shell nproc)
BUILD    ?= build
TESTBUILD?= build-test
CMAKE_GEN = -G Ninja

.PHONY: all bootstrap pages pages-test build build-test run test test-unit test-pages bench fuzz format clean package

all: build

bootstrap:
	@tools/bootstrap

# Sign-in client ids for the pages of `make run` and `make package` (see "Connecting a calendar" in
# the README); a value given here wins over pages/.env.local.
PAGES_ENV = $(if $(GOOGLE_CLIENT_ID),CHIMEWELL_GOOGLE_CLIENT_ID='$(GOOGLE_CLIENT_ID)') \
	$(if $(GOOGLE_CLIENT_SECRET),CHIMEWELL_GOOGLE_CLIENT_SECRET='$(GOOGLE_CLIENT_SECRET)') \
	$(if $(MICROSOFT_CLIENT_ID),CHIMEWELL_MICROSOFT_CLIENT_ID='$(MICROSOFT_CLIENT_ID)')

pages: bootstrap
	@cd pages && $(PAGES_ENV) npm run --silent build >/dev/null

# The pages of test builds (pages/dist-test): the same sources with the fake provider's client ids and
# loopback endpoints (pages/.env.fake-provider).
pages-test: pages
	@cd pages && npm run --silent build:test >/dev/null

# The program as users run it: release settings, real endpoints.
build: pages
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHIMEWELL_TEST_BUILD=OFF >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) --target chimewell

# The program and its tests with every outside endpoint pointed at the loopback fakes.
build-test: pages-test
	@cmake -S . -B $(TESTBUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHIMEWELL_TEST_BUILD=ON >/dev/null
	@cmake --build $(TESTBUILD) -j$(JOBS)

# The .deb of the program as users run it, in $(BUILD)/.
package: build
	@cd $(BUILD) && cpack -G DEB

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

fuzz: bootstrap
	@tools/run-fuzzers

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(TESTBUILD) pages/dist pages/dist-test
