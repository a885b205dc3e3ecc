#!/usr/bin/env bash
# The README's demo: installs what is missing, builds the project and runs the
# SSD translator from the command line on example tensors, writing the results
# as JSON Lines and a PNG snapshot of the last frame with its boxes drawn:
#   build/demo/detections.jsonl
#   build/demo/snapshot.png
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j "$(nproc)"

export GST_PLUGIN_PATH="$PWD/build/plugins"
out=build/demo
mkdir -p "$out"
rm -f "$out/detections.jsonl" "$out/snapshot.png"

# A simulated FLIR camera (flircamsrc over the build's Spinnaker stand-in;
# `videotestsrc ! video/x-raw,format=RGB,width=640,height=480` serves as
# well), kstensorinject in place of the inference element (one tensor of 200
# detection records per frame); ksoverlay draws the boxes, ksmetadump writes
# them; every frame is encoded over the same PNG file, so the last one stays.
gst-launch-1.0 -q \
  flircamsrc num-buffers=12 pixel-format=RGB8Packed width=640 height=480 \
  ! kstensorinject location=build/examples/ssd.f32 tensor-size=1400 \
  ! kstrans_ssd max_count=200 threshold=0.8 label=examples/labels/ssd.txt \
  ! ksoverlay \
  ! ksmetadump location="$out/detections.jsonl" \
  ! videoconvert ! pngenc ! multifilesink location="$out/snapshot.png"

echo "Results: $out/detections.jsonl ($(wc -l <"$out/detections.jsonl") frames), first frame:"
head -n 1 "$out/detections.jsonl"
echo "Snapshot: $out/snapshot.png"
