#!/usr/bin/env bash
# Checks that every C and C++ file of the project is formatted as .clang-format
# says, with the clang-format Debian 12 ships (pinned: other versions format
# differently).
#   scripts/check-format.sh          report the files that differ; fail if any
#   scripts/check-format.sh --fix    format them in place
set -euo pipefail
cd "$(dirname "$0")/.."

tool=clang-format-14
if ! command -v "$tool" >/dev/null 2>&1; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$tool"
fi

mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  "$tool" -i "${files[@]}"
  exit 0
fi

differ=()
for f in "${files[@]}"; do
  if ! "$tool" "$f" | cmp -s - "$f"; then differ+=("$f"); fi
done
if [ ${#differ[@]} -ne 0 ]; then
  printf 'Not formatted: %s\n' "${differ[@]}"
  echo "Fix with: bash scripts/check-format.sh --fix"
  exit 1
fi
echo "All ${#files[@]} C and C++ files are formatted."
