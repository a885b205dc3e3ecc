#!/usr/bin/env bash
# The pose decoder against an earlier commit of this project: both are built
# here side by side, each with this tree's bench/pose_bench.cpp (the same
# maps, the same harness), and run by turns in one run of this script. Prints
# per round the time of this tree over the earlier one for every map set, and
# the median over the rounds.
#   bash bench/pose_compare.sh [commit (396d36b)] [rounds (5)]
# Pin it like every heavy command here: taskset -c 4-14 bash bench/pose_compare.sh
set -euo pipefail
cd "$(dirname "$0")/.."

base=${1:-396d36b}
rounds=${2:-5}
jobs=${JOBS:-6}
rev=$(git rev-parse --verify "${base}^{commit}")
src=build/pose-base-src
out=build/pose-base

# The earlier tree as files only: no worktree, nothing in the repository changes.
if [ "$(cat "$src/.commit" 2>/dev/null)" != "$rev" ]; then
  rm -rf "$src"
  mkdir -p "$src"
  git archive "$rev" | tar -x -C "$src"
  echo "$rev" >"$src/.commit"
fi
cp bench/pose_bench.cpp bench/bench_support.h "$src/bench/"

[ -f build/CMakeCache.txt ] || cmake -S . -B build >/dev/null
[ -f "$out/CMakeCache.txt" ] || cmake -S "$src" -B "$out" -DKS_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$jobs" --target pose_bench >/dev/null
cmake --build "$out" -j "$jobs" --target pose_bench >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
run() {
  "$1" --benchmark_format=json --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    >"$2" 2>/dev/null
}
for ((r = 0; r < rounds; ++r)); do
  # Alternate who goes first, so that a drift of the machine favours neither.
  if ((r % 2 == 0)); then
    run "$out/bin/pose_bench" "$tmp/base$r.json"
    run build/bin/pose_bench "$tmp/new$r.json"
  else
    run build/bin/pose_bench "$tmp/new$r.json"
    run "$out/bin/pose_bench" "$tmp/base$r.json"
  fi
done

/usr/bin/python3 - "$tmp" "$rounds" "$base" <<'PY'
import json, statistics, sys
tmp, rounds, base = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def medians(path):
    with open(path) as f:
        data = json.load(f)
    return {b["run_name"]: b["real_time"] for b in data["benchmarks"]
            if b.get("aggregate_name") == "median"}
names, ratios = None, {}
for r in range(rounds):
    old, new = medians(f"{tmp}/base{r}.json"), medians(f"{tmp}/new{r}.json")
    names = names or list(old)
    for n in names:
        ratios.setdefault(n, []).append(new[n] / old[n])
print(f"time of this tree / time of {base}, {rounds} rounds (medians of 3 repetitions each)")
for n in names:
    per_round = " ".join(f"{x:.2f}" for x in ratios[n])
    print(f"{n:28s} median {statistics.median(ratios[n]):.2f}   rounds: {per_round}")
PY
