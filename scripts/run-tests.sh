#!/usr/bin/env bash
# Runs every test of the normal and the sanitizer build and every fuzz
# target, then prints one summary for all of them.
set -u
cd "$(dirname "$0")/.."
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
run() {  # run <build dir> <ctest timeout>
  (cd "$1" && ctest -j "$(nproc)" --output-on-failure --timeout "$2") </dev/null >"$1/ctest.log" 2>&1 || status=1
}
run build 300
run build-asan 600
[ -d build-fuzz ] && run build-fuzz 300
total=0
failed=0
for dir in build build-asan build-fuzz; do
  [ -f "$dir/ctest.log" ] || continue
  echo "== $dir =="
  grep -vE '^ *[0-9]+/[0-9]+ Test +#|^ *Start +[0-9]+:' "$dir/ctest.log" | tail -n 40
  line=$(grep -oE '[0-9]+ tests failed out of [0-9]+' "$dir/ctest.log" | head -1)
  if [ -z "$line" ]; then
    echo "ctest in $dir did not finish"
    status=1
    continue
  fi
  if [ "$dir" = build-fuzz ]; then
    for log in build-fuzz/fuzz/work/*/run.log; do
      runs=$(grep -oE 'number_of_executed_units: [0-9]+' "$log" | awk '{print $2}')
      echo "fuzz $(basename "$(dirname "$log")"): ${runs:-?} inputs"
    done
  fi
  total=$(( total + $(echo "$line" | awk '{print $6}') ))
  failed=$(( failed + $(echo "$line" | awk '{print $1}') ))
done
echo "$(( total - failed )) passed, $failed failed"
exit $status
