#!/usr/bin/env bash
# kstrans_yolo with its default properties decoding the demo tensor from
# gst-launch-1.0 itself, behind the inference stand-in.
#   yolo_launch_test.sh <three-objects tensor file> <plugin folder> <scratch folder>
set -euo pipefail
mkdir -p "$3"
export GST_PLUGIN_PATH="$2" GST_REGISTRY="$3/registry.bin" GST_DEBUG_NO_COLOR=1
if ! output=$(GST_DEBUG=kstrans_yolo:5 gst-launch-1.0 -q videotestsrc num-buffers=4 ! \
    kstensorinject location="$1" ! kstrans_yolo ! fakesink 2>&1); then
  echo "$output"
  exit 1
fi
frames=$(grep -c "Translated yolo inference result into 3 boxes" <<<"$output" || true)
[ "$frames" = 4 ] || { echo "expected 4 frames of 3 boxes, got $frames:"; echo "$output"; exit 1; }
echo "4 frames, 3 boxes each"
