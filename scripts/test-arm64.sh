#!/usr/bin/env bash
# Cross-builds the project and its tests for 64-bit Arm (aarch64) and runs the
# whole suite under qemu user-mode emulation, in build-arm64/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/install-deps-arm64.sh build-arm64/overlay
jobs=$(nproc)
cmake -S . -B build-arm64 \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake \
  -DKS_ARM64_OVERLAY="$PWD/build-arm64/overlay" \
  -DKS_WERROR="${KS_WERROR:-OFF}"
cmake --build build-arm64 -j "$jobs"
ctest --test-dir build-arm64 -j "$jobs" --output-on-failure --timeout 600
