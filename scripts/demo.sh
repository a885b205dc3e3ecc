#!/usr/bin/env bash
# The README's demo: installs what is missing, builds the project and runs a
# real network on moving frames: ksinfer runs the example bright-object
# detector (examples/networks/make_ssd_ball.py, made at build time) on
# videotestsrc's ball, kstrans_ssd turns its detection output into a box,
# ksoverlay draws it and ksmetadump writes it; the results land in
#   build/demo/detections.jsonl
#   build/demo/snapshot.png (the last frame with its box)
#
#   scripts/demo.sh --hub  the second demo: a trained detector from the model
#   hub (DETR-ResNet-50, fetched and converted once by scripts/get-model.sh)
#   on a real photo, an astronaut; the results land in
#     build/demo-hub/detections.jsonl
#     build/demo-hub/snapshot.png (the photo with the boxes drawn)
set -euo pipefail
cd "$(dirname "$0")/.."

hub=false
case "${1:-}" in
  --hub) hub=true ;;
  "") ;;
  *) echo "usage: $0 [--hub]" >&2; exit 2 ;;
esac

if $hub; then
  bash scripts/install-deps.sh --hub
else
  bash scripts/install-deps.sh
fi
cmake -S . -B build
cmake --build build -j "$(nproc)"

export GST_PLUGIN_PATH="$PWD/build/plugins"

if $hub; then
  hub_dir="${KS_HUB_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrom}"
  bash scripts/get-model.sh facebook/detr-resnet-50 --dir "$hub_dir"
  detr="$hub_dir/models/facebook__detr-resnet-50"
  photo=/usr/lib/python3/dist-packages/skimage/data/astronaut.png
  out=build/demo-hub
  mkdir -p "$out"
  rm -f "$out/detections.jsonl" "$out/snapshot.png"
  gst-launch-1.0 \
    filesrc location="$photo" ! pngdec ! videoconvert ! video/x-raw,format=RGB \
    ! ksinfer model="$detr/model.onnx" \
    ! kstrans_ssd max-count=100 threshold=0.9 label="$detr/labels.txt" \
    ! ksoverlay \
    ! ksmetadump location="$out/detections.jsonl" \
    ! videoconvert ! pngenc ! filesink location="$out/snapshot.png"
  echo "Results: $out/detections.jsonl:"
  cat "$out/detections.jsonl"
  echo "Snapshot: $out/snapshot.png"
  exit 0
fi
out=build/demo
mkdir -p "$out"
rm -f "$out/detections.jsonl" "$out/snapshot.png"

# Every frame is encoded over the same PNG file, so the last one stays.
gst-launch-1.0 \
  videotestsrc pattern=ball num-buffers=12 ! video/x-raw,format=RGB,width=640,height=480 \
  ! ksinfer model=build/examples/networks/ssd_ball.onnx \
  ! kstrans_ssd max-count=1 threshold=0.8 label=examples/labels/ball.txt \
  ! ksoverlay \
  ! ksmetadump location="$out/detections.jsonl" \
  ! videoconvert ! pngenc ! multifilesink location="$out/snapshot.png"

echo "Results: $out/detections.jsonl ($(wc -l <"$out/detections.jsonl") frames), first frame:"
head -n 1 "$out/detections.jsonl"
echo "Snapshot: $out/snapshot.png"
