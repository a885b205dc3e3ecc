#!/usr/bin/env bash
# Installs what is missing, builds the project and runs the whole test suite.
#   scripts/test.sh              native build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/test.sh --tsan       ThreadSanitizer build in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
cmake_args=()
case "${1:-}" in
  --sanitize) build_dir=build-asan; cmake_args+=(-DKS_SANITIZE=ON -DKS_BUILD_BENCH=OFF) ;;
  --tsan) build_dir=build-tsan; cmake_args+=(-DKS_TSAN=ON -DKS_BUILD_BENCH=OFF) ;;
  "") ;;
  *) echo "usage: $0 [--sanitize|--tsan]" >&2; exit 2 ;;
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

bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B "$build_dir" "${cmake_args[@]}"
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure
