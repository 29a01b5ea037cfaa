# make        builds everything into build/ (the door is build/bin/tavlen)
# make demo   installs what is missing, builds the door and its commands,
#             runs the sample BBS locally
# make serve  installs what is missing, builds the door, serves the sample BBS
#             by telnet on 127.0.0.1 port 2323 (PORT=n for another)
# make test   installs what is missing, builds normal, ASan+UBSan and the fuzz
#             targets, runs all tests of each and every fuzz target for 20 s
# make install    builds the door and installs it in PREFIX (default
#                 /usr/local; DESTDIR= for a staging root): make uninstall
#                 removes exactly what it installed; NOBUILD=1 installs
#                 what build/ holds without building first
# make deb        builds the Debian package into build/deb/
# make bench  builds and runs the benchmarks (they print figures, never fail on speed)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# build/ as make, make demo and make serve set it up
CONFIGURE = cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

.PHONY: all build demo serve test bench fuzz clean install uninstall deb

all: build

build:
	@$(CONFIGURE)
	@cmake --build build -j $(JOBS)

demo:
	@scripts/deps.sh
	@$(CONFIGURE)
	@cmake --build build -j $(JOBS) --target programs
	@examples/run-demo.sh

PORT ?= 2323
serve:
	@scripts/deps.sh --serve
	@$(CONFIGURE)
	@cmake --build build -j $(JOBS) --target programs -- --no-print-directory
	@PORT=$(PORT) examples/serve.sh

test:
	@scripts/deps.sh --test
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVLEN_WERROR=ON >/dev/null
	@cmake --build build -j $(JOBS)
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVLEN_WERROR=ON -DTAVLEN_SANITIZE=ON -DTAVLEN_BENCHES=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVLEN_FUZZ=ON \
	  -DTAVLEN_TESTS=OFF -DTAVLEN_BENCHES=OFF -DTAVLEN_FUZZ_SECONDS=20 >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@scripts/run-tests.sh

PREFIX ?= /usr/local
DESTDIR ?=
BUILD ?= build
NOBUILD ?=
install:
	@DESTDIR="$(DESTDIR)" NOBUILD="$(NOBUILD)" JOBS="$(JOBS)" scripts/install.sh install "$(BUILD)" "$(PREFIX)"

uninstall:
	@DESTDIR="$(DESTDIR)" scripts/install.sh uninstall "$(BUILD)" "$(PREFIX)"

deb:
	@JOBS="$(JOBS)" scripts/make-deb.sh

bench: build
	@build/bin/bench_idle
	@build/bin/bench_list_build
	@build/bin/bench_telnet_relay
	@build/bin/bench_console
	@build/bin/bench_startup
	@build/bin/bench_areas
	@build/bin/bench_menu
	@build/bin/bench_transfer

# make fuzz SECONDS_PER_TARGET=600   runs each fuzz target for that long
fuzz:
	@scripts/deps.sh --test
	@scripts/fuzz.sh $(SECONDS_PER_TARGET)

clean:
	rm -rf build build-asan build-fuzz
