#!/usr/bin/env bash
# Draws the gallery for review: every state of the main window's panes and dialogs as a PNG, rendered by a real X
# server (Xvfb) with the Fusion style and the DejaVu fonts, on a fixture store with one tunnel connected for real.
# Usage: scripts/gallery.sh [folder]   (default: gallery/ in the build folder; the PNGs' paths are printed)
# TARN_JOBS caps the build's parallel jobs, as for scripts/test.sh (default: the cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh --test

build_dir=build-tests
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_BUILD_TESTS=ON -DTARN_WERROR=ON
cmake --build "$build_dir" --parallel "${TARN_JOBS:-$(nproc)}" --target tarn-gallery

folder=${1:-$build_dir/gallery}
# A screen larger than any window of the gallery, at 96 dpi as the fonts are sized for.
exec xvfb-run --auto-servernum --server-args="-screen 0 1600x1200x24 -dpi 96" \
     env -u QT_QPA_PLATFORM "$build_dir/tests/tarn-gallery" "$folder"
