# make        builds everything into build/ (the door is build/bin/tavlen)
# make demo   installs what is missing, builds, runs the sample BBS locally
# make test   installs what is missing, builds normal and ASan+UBSan, runs all tests
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build demo test test-normal test-asan fuzz clean

all: build

build:
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)

demo:
	@scripts/deps.sh
	@$(MAKE) --no-print-directory build
	@examples/run-demo.sh

test:
	@scripts/deps.sh --test
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVLEN_WERROR=ON >/dev/null
	@cmake --build build -j $(JOBS)
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVLEN_WERROR=ON -DTAVLEN_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@scripts/run-tests.sh

fuzz:
	@scripts/deps.sh --test
	@scripts/fuzz.sh $(SECONDS_PER_TARGET)

clean:
	rm -rf build build-asan build-fuzz
