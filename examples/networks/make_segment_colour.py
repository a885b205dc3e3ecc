"""Per-class score maps [1, 8, 24, 32] for kstrans_segment: every 4x4 block
of the picture scored against the eight colours of netlib.COLOURS, so the
bars of videotestsrc pattern=smpte come out as classes (labels:
examples/labels/colours.txt). Input: RGB scaled to 0..1, 1x3x96x128."""
import sys

from netlib import COLOURS, Graph, colour_scores

H, W, CELL = 96, 128, 4


def build(path):
    g = Graph("segment_colour")
    blocks = g.op("AveragePool", ["input"], kernel_shape=[CELL, CELL], strides=[CELL, CELL])
    scores = colour_scores(g, blocks)
    g.op("Identity", [scores], name="scores")
    g.save(path, [1, 3, H, W], [("scores", [1, len(COLOURS), H // CELL, W // CELL])])


if __name__ == "__main__":
    build(sys.argv[1])
