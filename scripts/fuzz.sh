#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan, leak
# detection on) in build-fuzz/ and runs each from its committed seed corpus
# for a bounded time, as many at once as there are cores. Fails on any crash,
# hang, leak or sanitizer report.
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

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKS_FUZZ=ON -DKS_BUILD_TESTS=OFF -DKS_BUILD_BENCH=OFF \
  -DKS_WERROR="${KS_WERROR:-OFF}"
cmake --build build-fuzz -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:detect_odr_violation=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# One target: runs it from a fresh working corpus seeded from the committed
# one (the repository stays as it is) and leaves its summary line in
# $work/<name>.result.
fuzz_one() {
  local name=$1
  mkdir -p "$work/$name" "$work/$name-artifacts"
  cp -r "tests/fuzz/corpus/$name/." "$work/$name/" 2>/dev/null || true
  if ./build-fuzz/bin/fuzz_"$name" "$work/$name" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$name-artifacts/" \
      > "$work/$name.log" 2>&1; then
    local runs
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz_$name: $runs executions, no fault" > "$work/$name.result"
  else
    {
      tail -n 60 "$work/$name.log"
      for a in "$work/$name-artifacts"/*; do
        if [ -f "$a" ]; then
          echo "--- reproducer $(basename "$a") (base64):"
          base64 "$a" | head -c 4000
          echo
        fi
      done
    } > "$work/$name.failure"
    echo "fuzz_$name: FAILED" > "$work/$name.result"
  fi
}

# As many targets at a time as there are cores, each on one.
mapfile -t names < <(grep -v '^$' build-fuzz/fuzzers.txt)
parallel=$(nproc)
running=0
for name in "${names[@]}"; do
  echo "=== fuzz_$name for ${seconds} s"
  fuzz_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
for name in "${names[@]}"; do
  if [ -f "$work/$name.failure" ]; then
    cat "$work/$name.failure"
    status=1
  fi
done
for name in "${names[@]}"; do
  cat "$work/$name.result" 2>/dev/null || { echo "fuzz_$name: no result"; status=1; }
done
exit $status
