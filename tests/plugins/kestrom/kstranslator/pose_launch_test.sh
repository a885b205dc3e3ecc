#!/usr/bin/env bash
# kstrans_posenet decoding people from gst-launch-1.0 itself, behind the
# inference stand-in.
#   pose_launch_test.sh <two-people tensor file> <plugin folder> <scratch folder>
set -euo pipefail
tensor=$1
plugins=$2
scratch=$3
mkdir -p "$scratch"

log=$(GST_PLUGIN_PATH="$plugins" GST_REGISTRY="$scratch/registry.bin" GST_DEBUG_NO_COLOR=1 \
  GST_DEBUG=kstrans_posenet:5 gst-launch-1.0 -q videotestsrc num-buffers=3 ! \
  kstensorinject location="$tensor" ! kstrans_posenet save-body-parts=true ! fakesink 2>&1)
count=$(grep -c "Translated pose: 70 keypoint and limb records" <<<"$log" || true)
if [ "$count" != 3 ]; then
  echo "expected three frames of two people with their limbs, got $count:"
  echo "$log"
  exit 1
fi
echo "3 frames, 2 people each"
