#!/usr/bin/env bash
# Fetches a trained network from the model hub by name and converts it, once,
# into an ONNX file that ksinfer reads, with its labels file; prints the
# ksinfer and translator line to use.
#   scripts/get-model.sh NAME [--dir D]
# D defaults to ${XDG_CACHE_HOME:-$HOME/.cache}/kestrom. It holds the
# conversion environment (venv/, made once with the pinned versions of
# examples/networks/hub/requirements.txt), the downloads (hub/) and the
# converted networks (models/<NAME>/). A second run downloads nothing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  echo "usage: $0 NAME [--dir D]" >&2
  echo "  NAME: timm/resnet18.a1_in1k, timm/resnet50.a1_in1k," >&2
  echo "        timm/resnet18.a1_in1k:dense, timm/resnet50.a1_in1k:dense" >&2
  exit 2
}

name=""
dir="${XDG_CACHE_HOME:-$HOME/.cache}/kestrom"
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) [ $# -ge 2 ] || usage; dir=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) usage ;;
    *) [ -z "$name" ] || usage; name=$1; shift ;;
  esac
done
[ -n "$name" ] || usage

mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
requirements="$here/examples/networks/hub/requirements.txt"
venv="$dir/venv"
stamp="$venv/.requirements"

# Debian's Python, whatever python3 comes first on PATH.
python=/usr/bin/python3
if [ ! -x "$python" ] || ! "$python" -c 'import venv, ensurepip' 2>/dev/null; then
  echo "get-model: needs Debian's python3 and python3-venv (bash scripts/install-deps.sh --hub)" >&2
  exit 1
fi

# The environment is made again only when the pinned versions change.
if [ ! -f "$stamp" ] || ! cmp -s "$stamp" "$requirements"; then
  rm -rf "$venv"
  echo "get-model: making the conversion environment in $venv" >&2
  "$python" -m venv "$venv"
  if ! "$venv/bin/pip" install -q -r "$requirements"; then
    rm -rf "$venv"
    echo "get-model: cannot install the conversion tools from the Python package index" >&2
    echo "  (pip could not reach it or refused a pinned version; see above)" >&2
    exit 1
  fi
  cp "$requirements" "$stamp"
fi

exec "$venv/bin/python" "$here/examples/networks/hub/convert.py" "$name" --dir "$dir"
