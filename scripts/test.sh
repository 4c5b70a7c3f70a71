#!/usr/bin/env bash
# Installs what is missing, builds Tarn Tunnel with its tests (warnings are errors) and runs every test.
# Extra arguments go to ctest, e.g. scripts/test.sh -R misc_ --output-on-failure.
# TARN_SANITIZE=ON scripts/test.sh builds and tests with AddressSanitizer and UBSan in build-asan/ instead;
# scripts/test.sh --sanitize-too runs the plain pass and then the sanitized one. The benchmarks build in the plain
# pass only: their timings mean nothing under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

passes=("${TARN_SANITIZE:-OFF}")
if [ "${1:-}" = "--sanitize-too" ]; then
  shift
  passes=(OFF ON)
fi
bash scripts/setup-deps.sh --test

# TARN_JOBS caps the build's and the tests' parallel jobs (default: the cores, the tests at most 8).
build_jobs=${TARN_JOBS:-$(nproc)}
jobs=${TARN_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
# The failed tests of a pass (the first five with the end of what each printed), said again after the last pass.
failure_report() {
  local temporary="$1/Testing/Temporary"
  echo "Failed in $1:"
  while IFS=: read -r _ name; do
    echo "== $name"
    awk -v name="$name" '$0 ~ /Testing: / && $3 == name { on = 1; n = 0 }
                         on && /^<end of output>/ { on = 0 }
                         on { lines[n++ % 30] = $0 }
                         END { for (i = (n > 30 ? n - 30 : 0); i < n; ++i) print lines[i % 30] }' \
        "$temporary/LastTest.log" | cut -c1-300
  done < <(head -n 5 "$temporary/LastTestsFailed.log")
  echo "($(wc -l < "$temporary/LastTestsFailed.log") failed in all)"
}

status=0
failed_summary=""
for sanitize in "${passes[@]}"; do
  build_dir=build-tests
  bench=ON
  if [ "$sanitize" = "ON" ]; then
    build_dir=build-asan
    bench=OFF
  fi
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_BUILD_TESTS=ON \
        -DTARN_BUILD_BENCH="$bench" -DTARN_WERROR=ON -DTARN_SANITIZE="$sanitize"
  cmake --build "$build_dir" --parallel "$build_jobs"
  # A finding stops the program with its stack; the test's output then shows where.
  (cd "$build_dir" && UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
     ctest --output-on-failure --parallel "$jobs" --timeout 300 "$@") || {
    status=$?
    failed_summary+="$(failure_report "$build_dir")"$'\n'
  }
done
[ -n "$failed_summary" ] && printf '%s' "$failed_summary"
exit "$status"
