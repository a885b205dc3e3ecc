#!/usr/bin/env bash
# Installs what is missing, builds the project and shows the translator plugin
# as GStreamer sees it from the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j "$(nproc)"

export GST_PLUGIN_PATH="$PWD/build/plugins"
gst-inspect-1.0 kstrans
