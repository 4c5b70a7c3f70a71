#!/usr/bin/env bash
# Installs what is missing, builds Tarn Tunnel and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_BUILD_TESTS=OFF
cmake --build build --parallel "$(nproc)" --target tarn-tunnel tarn-tunnel-helper io.tarnssh.openssh tarn-askpass
exec build/bin/tarn-tunnel "$@"
