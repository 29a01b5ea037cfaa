#!/usr/bin/env bash
# Runs every test of the normal and the sanitizer build, then prints one
# ctest summary for the two together.
set -u
cd "$(dirname "$0")/.."
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
(cd build && ctest -j "$(nproc)" --output-on-failure --timeout 300) </dev/null > build/ctest.log 2>&1 || status=1
(cd build-asan && ctest -j "$(nproc)" --output-on-failure --timeout 600) </dev/null > build-asan/ctest.log 2>&1 || status=1
echo "== normal build =="
grep -vE '^ *[0-9]+/[0-9]+ Test +#' build/ctest.log | tail -n 40
echo "== ASan+UBSan build =="
grep -vE '^ *[0-9]+/[0-9]+ Test +#' build-asan/ctest.log | tail -n 40
p1=$(grep -oE '[0-9]+ tests failed out of [0-9]+' build/ctest.log | head -1)
p2=$(grep -oE '[0-9]+ tests failed out of [0-9]+' build-asan/ctest.log | head -1)
total=$(( $(echo "$p1" | awk '{print $6}') + $(echo "$p2" | awk '{print $6}') ))
failed=$(( $(echo "$p1" | awk '{print $1}') + $(echo "$p2" | awk '{print $1}') ))
echo "$(( total - failed )) passed, $failed failed"
exit $status
