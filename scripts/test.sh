#!/usr/bin/env bash
# Installs what is missing, builds Tarn Tunnel with its tests (warnings are errors) and runs every test.
# Extra arguments go to ctest, e.g. scripts/test.sh -R misc_ --output-on-failure.
# TARN_SANITIZE=ON scripts/test.sh builds and tests with AddressSanitizer and UBSan in build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh --test

build_dir=build-tests
sanitize=${TARN_SANITIZE:-OFF}
[ "$sanitize" = "ON" ] && build_dir=build-asan
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_BUILD_TESTS=ON -DTARN_BUILD_BENCH=ON \
      -DTARN_WERROR=ON -DTARN_SANITIZE="$sanitize"
cmake --build "$build_dir" --parallel "$(nproc)"

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
cd "$build_dir"
exec ctest --output-on-failure --parallel "$jobs" --timeout 300 "$@"
