#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for the given number of
# seconds (default 300), all at once.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-300}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVLEN_FUZZ=ON -DTAVLEN_TESTS=OFF -DTAVLEN_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build build-fuzz -j "$(nproc)"
cd build-fuzz && ctest -j "$(nproc)" --output-on-failure --timeout $(( seconds + 120 ))
