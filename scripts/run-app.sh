#!/usr/bin/env bash
# Installs what is missing, builds Tarn Tunnel and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_BUILD_TESTS=OFF
cmake --build build --parallel "$(nproc)"

bin=build/bin
if [ -x "$bin/tarn-tunnel" ]; then
  exec "$bin/tarn-tunnel" "$@"
fi
# Until the application itself lands, start the most complete program that exists so far.
for program in tarn-tunnel-helper io.tarnssh.openssh; do
  if [ -x "$bin/$program" ]; then
    echo "The application tarn-tunnel is not built yet; starting $program instead."
    exec "$bin/$program" "$@"
  fi
done
echo "No program is built yet: so far the build holds the libraries and their tests (run scripts/test.sh)."
