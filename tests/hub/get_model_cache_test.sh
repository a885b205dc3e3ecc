#!/usr/bin/env bash
# get-model.sh a second time: with the model hub and the package index out of
# reach it must succeed and print what the first run printed; a network not in
# the cache must then fail with a message that names the hub.
#   get_model_cache_test.sh GET_MODEL_SH CACHE_DIR WORK_DIR
set -euo pipefail
get_model=$1 cache=$2 work=$3
name=timm/resnet18.a1_in1k
mkdir -p "$work"

bash "$get_model" "$name" --dir "$cache" >"$work/first.txt"

# Nothing answers at port 9: any download attempt fails.
offline=(env HF_HUB_OFFLINE=1 HF_ENDPOINT=http://127.0.0.1:9 PIP_INDEX_URL=http://127.0.0.1:9/simple
  PIP_FIND_LINKS= PIP_NO_INDEX=1)
"${offline[@]}" bash "$get_model" "$name" --dir "$cache" >"$work/second.txt"
if ! cmp -s "$work/first.txt" "$work/second.txt"; then
  echo "FAIL: the cached run printed something else" >&2
  diff "$work/first.txt" "$work/second.txt" >&2 || true
  exit 1
fi

# A fresh folder sharing the conversion environment: the network must come
# from the hub, which is out of reach.
fresh="$work/fresh"
rm -rf "$fresh"
mkdir -p "$fresh"
ln -s "$cache/venv" "$fresh/venv"
if "${offline[@]}" bash "$get_model" "$name" --dir "$fresh" >"$work/fresh.txt" 2>"$work/fresh.err"; then
  echo "FAIL: an uncached network was made without the hub" >&2
  exit 1
fi
if ! grep -q "from the model hub" "$work/fresh.err"; then
  echo "FAIL: the failure does not say that the hub cannot be reached:" >&2
  cat "$work/fresh.err" >&2
  exit 1
fi
echo "cached run printed the same; unreachable hub reported:"
cat "$work/fresh.err"
