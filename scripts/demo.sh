#!/usr/bin/env bash
# The README's demo: installs what is missing, builds the project and runs a
# real network on moving frames: ksinfer runs the example bright-object
# detector (examples/networks/make_ssd_ball.py, made at build time) on
# videotestsrc's ball, kstrans_ssd turns its detection output into a box,
# ksoverlay draws it and ksmetadump writes it; the results land in
#   build/demo/detections.jsonl
#   build/demo/snapshot.png (the last frame with its box)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j "$(nproc)"

export GST_PLUGIN_PATH="$PWD/build/plugins"
out=build/demo
mkdir -p "$out"
rm -f "$out/detections.jsonl" "$out/snapshot.png"

# Every frame is encoded over the same PNG file, so the last one stays.
gst-launch-1.0 -q \
  videotestsrc pattern=ball num-buffers=12 ! video/x-raw,format=RGB,width=640,height=480 \
  ! ksinfer model=build/examples/networks/ssd_ball.onnx \
  ! kstrans_ssd max_count=1 threshold=0.8 label=examples/labels/ball.txt \
  ! ksoverlay \
  ! ksmetadump location="$out/detections.jsonl" \
  ! videoconvert ! pngenc ! multifilesink location="$out/snapshot.png"

echo "Results: $out/detections.jsonl ($(wc -l <"$out/detections.jsonl") frames), first frame:"
head -n 1 "$out/detections.jsonl"
echo "Snapshot: $out/snapshot.png"
