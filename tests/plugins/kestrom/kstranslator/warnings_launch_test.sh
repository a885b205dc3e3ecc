#!/usr/bin/env bash
# gst-launch-1.0 shows what a translator tells on the bus: each problem once
# as a warning naming the element, and a refused plain buffer as its error.
#   warnings_launch_test.sh <classifier tensor file> <plugin folder> <scratch folder>
set -euo pipefail
mkdir -p "$3"
export GST_PLUGIN_PATH="$2" GST_REGISTRY="$3/registry.bin"
element="/GstPipeline:pipeline0/KstransClassifier:kstransclassifier0"

# Tensors of 5 floats for 6 classes, and a label file that is not there.
output=$(timeout 60 gst-launch-1.0 videotestsrc num-buffers=3 ! kstensorinject location="$1" tensor-size=5 ! \
  kstrans_classifier class_num=6 label=/nonexistent/labels.txt ! fakesink 2>&1) ||
  { echo "the stream must go on:"; echo "$output"; exit 1; }
for told in "Can not find labels file /nonexistent/labels.txt" \
  "Tensor holds 5 floats, the shape needs 6"; do
  count=$(grep -c -F "WARNING: from element $element: $told" <<<"$output" || true)
  [ "$count" = 1 ] || { echo "expected one warning \"$told\", got $count:"; echo "$output"; exit 1; }
done

# A sink that does not preroll: gst-launch-1.0 itself can hang on an error
# that comes while the pipeline prerolls.
if output=$(timeout 60 gst-launch-1.0 videotestsrc num-buffers=1 ! kstrans_yolo ! \
  fakesink async=false 2>&1); then
  echo "a plain buffer must fail the pipeline:"; echo "$output"; exit 1
fi
grep -q -F "ERROR: from element /GstPipeline:pipeline0/KstransYolo:kstransyolo0: Kstranslator plugin only support BufferList" <<<"$output" ||
  { echo "expected the error of kstrans_yolo:"; echo "$output"; exit 1; }
echo "warnings and the error shown by gst-launch-1.0"
