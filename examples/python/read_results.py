#!/usr/bin/python3
"""Prints every result of every frame from GStreamer's own metas.

Runs a pipeline that ends in an appsink and reads, on each frame, the
region-of-interest metas the translators attach beside their own results:
boxes, classes, people's keypoints and the class of every cell of a map.
Nothing of the project is imported: only GStreamer and GstVideo through
GObject introspection (Debian: python3-gi, gir1.2-gstreamer-1.0,
gir1.2-gst-plugins-base-1.0).

    read_results.py ["<pipeline ending in appsink name=sink>"]

Without an argument it runs the SSD example on the example tensors; run it
from the project folder after a build, with GST_PLUGIN_PATH=build/plugins.
The lines are those of the C++ reader (examples/read_results), without the
name of the element that attached each result, which the metas do not carry.
"""

import array
import sys
import warnings

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import Gst, GstVideo  # noqa: E402

DEFAULT_PIPELINE = (
    "videotestsrc num-buffers=3 ! video/x-raw,format=RGB,width=640,height=480 ! "
    "kstensorinject location=build/examples/ssd.f32 tensor-size=1400 ! "
    "kstrans_ssd max_count=200 threshold=0.8 label=examples/labels/ssd.txt ! "
    "appsink name=sink sync=false"
)

PARAMS = ("detection", "classification", "keypoints", "segmentation")


def values(structure, field):
    """A list field (GstValueArray) as a Python list."""
    ok, found = structure.get_array(field)
    if not ok:
        return []
    # GObject.ValueArray is the only way to a list without gst-python.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return [found.get_nth(i) for i in range(found.n_values)]


def regions(buffer):
    """The frame's ROI metas, by id 0, 1, 2 ..."""
    api = GstVideo.VideoRegionOfInterestMeta.get_info().api
    for i in range(buffer.get_n_meta(api)):
        meta = GstVideo.buffer_get_video_region_of_interest_meta_id(buffer, i)
        if meta is not None:
            yield meta


def lines_of(meta):
    """(kind, image, lines) of one ROI; kind None for an ROI not ours."""
    for kind in PARAMS:
        p = meta.get_param(kind)
        if p is not None:
            break
    else:
        return None, 0, []
    image = p.get_value("image")
    if kind == "detection":
        return kind, image, ['      "%s" %.2f at (%.2f, %.2f) - (%.2f, %.2f)' % (
            p.get_value("label"), p.get_value("confidence"), p.get_value("x_min"),
            p.get_value("y_min"), p.get_value("x_max"), p.get_value("y_max"))]
    if kind == "classification":
        return kind, image, ['    image %d: class "%s" score %.2f' % (
            image, p.get_value("label"), p.get_value("confidence"))]
    if kind == "keypoints":
        # A person: its keypoints (x1 = x2, y1 = y2), then its limbs.
        out = ['      "%s" %.2f at (%.2f, %.2f) - (%.2f, %.2f)' % (n, s, x, y, x, y)
               for n, s, x, y in zip(values(p, "name"), values(p, "score"),
                                     values(p, "x"), values(p, "y"))]
        limbs = meta.get_param("limbs")
        if limbs is not None:
            out += ['      "" %.2f at (%.2f, %.2f) - (%.2f, %.2f)' % row
                    for row in zip(values(limbs, "score"), values(limbs, "x1"),
                                   values(limbs, "y1"), values(limbs, "x2"),
                                   values(limbs, "y2"))]
        return kind, image, out
    # A map: one class id per cell, 32-bit in this machine's byte order, row
    # after row; summed up here as cells per label.
    width, height = p.get_value("width"), p.get_value("height")
    ids = array.array("i", p.get_value("class_ids").get_data() or b"")
    label = dict(zip(values(p, "label_ids"), values(p, "labels")))
    cells = {}
    for class_id in ids:
        name = label.get(class_id, str(class_id))
        cells[name] = cells.get(name, 0) + 1
    counts = "".join(' "%s" %d' % (name, cells[name]) for name in sorted(cells))
    return kind, image, ["    image %d: map of %d x %d cells:%s" % (image, width, height, counts)]


def print_frame(index, buffer):
    print("frame %d:" % index)
    images = {}
    kind = None
    for meta in regions(buffer):
        k, image, lines = lines_of(meta)
        if k is None:
            continue
        kind = k
        images.setdefault(image, []).extend(lines)
    for image in sorted(images):
        if kind in ("detection", "keypoints"):
            print("    image %d: %d box(es)" % (image, len(images[image])))
        for line in images[image]:
            print(line)


def main():
    Gst.init(None)
    description = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_PIPELINE
    try:
        pipeline = Gst.parse_launch(description)
    except gi.repository.GLib.Error as err:
        print("cannot build the pipeline: %s" % err.message, file=sys.stderr)
        return 1
    sink = pipeline.get_by_name("sink") if isinstance(pipeline, Gst.Bin) else None
    if sink is None or sink.get_factory().get_name() != "appsink":
        print('the pipeline needs an appsink named "sink"', file=sys.stderr)
        return 1

    frames = [0]

    def on_new_sample(appsink):
        sample = appsink.emit("pull-sample")
        if sample is None:
            return Gst.FlowReturn.FLUSHING
        # The metas belong to the buffer: read them while the sample is held.
        print_frame(frames[0], sample.get_buffer())
        frames[0] += 1
        return Gst.FlowReturn.OK

    sink.set_property("emit-signals", True)
    sink.connect("new-sample", on_new_sample)

    status = 0
    bus = pipeline.get_bus()
    if pipeline.set_state(Gst.State.PLAYING) == Gst.StateChangeReturn.FAILURE:
        print("the pipeline does not start", file=sys.stderr)
        status = 1
    else:
        types = Gst.MessageType.EOS | Gst.MessageType.ERROR | Gst.MessageType.WARNING
        while True:
            message = bus.timed_pop_filtered(Gst.CLOCK_TIME_NONE, types)
            if message.type == Gst.MessageType.EOS:
                break
            if message.type == Gst.MessageType.ERROR:
                err, _ = message.parse_error()
                print("error from %s: %s" % (message.src.get_name(), err.message),
                      file=sys.stderr)
                status = 1
                break
            err, _ = message.parse_warning()
            print("warning from %s: %s" % (message.src.get_name(), err.message),
                  file=sys.stderr)
        if status == 0 and frames[0] == 0:
            print("no frame arrived", file=sys.stderr)
            status = 1
    pipeline.set_state(Gst.State.NULL)
    sys.stdout.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
