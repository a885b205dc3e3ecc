#!/usr/bin/env bash
# Installs what is missing, builds the project and runs the whole test suite.
#   scripts/test.sh              native build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/test.sh --tsan       ThreadSanitizer build in build-tsan/
#   scripts/test.sh --hub        fetches and converts the trained networks of
#                                the model hub (scripts/get-model.sh, cached in
#                                KS_HUB_DIR, default ${XDG_CACHE_HOME:-$HOME/.cache}/kestrom)
#                                and runs the real-photo tests (label "hub") in
#                                build/, and in build-asan/ and build-tsan/ when
#                                those exist
# The other runs leave the "hub" tests out: they need the network.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
cmake_args=()
hub=false
case "${1:-}" in
  --sanitize) build_dir=build-asan; cmake_args+=(-DKS_SANITIZE=ON -DKS_BUILD_BENCH=OFF) ;;
  --tsan) build_dir=build-tsan; cmake_args+=(-DKS_TSAN=ON -DKS_BUILD_BENCH=OFF) ;;
  --hub) hub=true ;;
  "") ;;
  *) echo "usage: $0 [--sanitize|--tsan|--hub]" >&2; exit 2 ;;
esac
# CI sets KS_WERROR=ON so that no warning lands.
cmake_args+=("-DKS_WERROR=${KS_WERROR:-OFF}")

# Test programs carry these settings themselves; the environment gives them
# to every other program CTest runs (examples) as well.
# intercept_tls_get_addr=0: see __asan_default_options in tests/support/gst_test_env.cpp.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:detect_odr_violation=0:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1:intercept_tls_get_addr=0"

jobs=$(nproc)

if $hub; then
  bash scripts/install-deps.sh --hub
  hub_dir="${KS_HUB_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrom}"
  for name in timm/resnet18.a1_in1k timm/resnet18.a1_in1k:dense facebook/detr-resnet-50; do
    bash scripts/get-model.sh "$name" --dir "$hub_dir"
  done
  for dir in build build-asan build-tsan; do
    if [ "$dir" != build ] && [ ! -f "$dir/CMakeCache.txt" ]; then continue; fi
    echo "=== real photos in $dir"
    # An existing build keeps its own settings; only the model folder is given.
    cmake -S . -B "$dir" "-DKS_HUB_DIR=$hub_dir" "-DKS_WERROR=${KS_WERROR:-OFF}"
    cmake --build "$dir" -j "$jobs"
    # The networks are large: two at a time keep a small machine's memory.
    ctest --test-dir "$dir" -L hub -j 2 --output-on-failure
  done
  exit 0
fi

bash scripts/install-deps.sh
cmake -S . -B "$build_dir" "${cmake_args[@]}"
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" -j "$jobs" -LE hub --output-on-failure
