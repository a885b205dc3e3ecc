"""Softmax classifier [1, 8] of a picture's dominant colour: the mean colour
of the picture scored against the eight colours of netlib.COLOURS (labels:
examples/labels/colours.txt). Input: RGB scaled to 0..1, 1x3x48x64."""
import sys

from netlib import COLOURS, Graph, colour_scores

H, W = 48, 64


def build(path):
    g = Graph("classifier_colour")
    mean = g.op("GlobalAveragePool", ["input"])  # 1x3x1x1
    g.op("Flatten", [colour_scores(g, mean)], name="prob", axis=1)  # 1x8
    g.save(path, [1, 3, H, W], [("prob", [1, len(COLOURS)])])


if __name__ == "__main__":
    build(sys.argv[1])
