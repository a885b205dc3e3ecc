"""A coarse grid of class scores [1, 8, 6, 8] for kstrans_fcn: every 16x16
cell of the picture scored against the eight colours of netlib.COLOURS
(labels: examples/labels/colours.txt); kstrans_fcn enlarges the grid to the
128x96 input. Input: RGB scaled to 0..1, 1x3x96x128."""
import sys

from netlib import COLOURS, Graph, colour_scores

H, W, CELL = 96, 128, 16


def build(path):
    g = Graph("fcn_colour")
    cells = g.op("AveragePool", ["input"], kernel_shape=[CELL, CELL], strides=[CELL, CELL])
    g.op("Identity", [colour_scores(g, cells)], name="scores")
    g.save(path, [1, 3, H, W], [("scores", [1, len(COLOURS), H // CELL, W // CELL])])


if __name__ == "__main__":
    build(sys.argv[1])
