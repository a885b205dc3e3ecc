#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan, leak
# detection on) in build-fuzz/ and runs each from its committed seed corpus
# for a bounded time. Fails on any crash, hang, leak or sanitizer report.
#   scripts/fuzz.sh [seconds-per-target]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

bash scripts/install-deps.sh
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
for p in clang libclang-rt-14-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
    break
  fi
done

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKS_FUZZ=ON -DKS_BUILD_TESTS=OFF -DKS_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:detect_odr_violation=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
summary=()
status=0
while read -r name; do
  [ -n "$name" ] || continue
  # Fresh working corpus seeded from the committed one; the repository stays as it is.
  mkdir -p "$work/$name" "$work/$name-artifacts"
  cp -r "tests/fuzz/corpus/$name/." "$work/$name/" 2>/dev/null || true
  echo "=== fuzz_$name for ${seconds} s"
  if ./build-fuzz/bin/fuzz_"$name" "$work/$name" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$name-artifacts/" \
      > "$work/$name.log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$' || echo "?")
    summary+=("fuzz_$name: $runs executions, no fault")
  else
    status=1
    tail -n 60 "$work/$name.log"
    for a in "$work/$name-artifacts"/*; do
      [ -f "$a" ] && { echo "--- reproducer $(basename "$a") (base64):"; base64 "$a" | head -c 4000; echo; }
    done
    summary+=("fuzz_$name: FAILED")
  fi
done < build-fuzz/fuzzers.txt
printf '%s\n' "${summary[@]}"
exit $status
