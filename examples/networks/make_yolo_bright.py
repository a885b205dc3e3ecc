"""YOLOv3 raw output for kstrans_yolo: three blobs at a 416x416 input, 13x13
(stride 32), 26x26 (stride 16) and 52x52 (stride 8), each with three anchor
slots of [tx, ty, tw, th, objectness, score of the one class "bright"].

Objectness of a cell: 20 * (its mean brightness - 0.7), so cells lying on a
bright object pass; tx = ty = tw = th = 0 put the anchor's box on the
cell's centre, the class score is a constant 10 (after the sigmoid almost 1).
Outputs "yolo_13", "yolo_26", "yolo_52"; name them in kstrans_yolo's
blob_size order with ksinfer's outputs. Input: RGB scaled to 0..1."""
import sys

import numpy as np

from netlib import Graph, brightness

SIDE = 416
SLOTS, ENTRIES = 3, 6


def build(path, name="yolo_bright", declared_small_first=False):
    g = Graph(name)
    z = brightness(g, "input", gain=1.0, level=0.0)  # mean of R, G, B
    outputs = []
    for stride in (32, 16, 8):
        cells = g.op("AveragePool", [z], kernel_shape=[stride, stride], strides=[stride, stride])
        weight = np.zeros((SLOTS * ENTRIES, 1, 1, 1))
        bias = np.zeros(SLOTS * ENTRIES)
        for n in range(SLOTS):
            weight[n * ENTRIES + 4] = 20.0
            bias[n * ENTRIES + 4] = -20.0 * 0.7
            bias[n * ENTRIES + 5] = 10.0
        name = f"yolo_{SIDE // stride}"
        g.conv(cells, weight, bias, name=name)
        outputs.append((name, [1, SLOTS * ENTRIES, SIDE // stride, SIDE // stride]))
    g.save(path, [1, 3, SIDE, SIDE], list(reversed(outputs)) if declared_small_first else outputs)


if __name__ == "__main__":
    build(sys.argv[1])
