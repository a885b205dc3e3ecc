"""yolo_bright's three blobs, declared as the graph's outputs in kstrans_yolo's
blob_size order (52x52, 26x26, 13x13) while the nodes that make them come
in the other order, which is the order OpenCV lists unconnected outputs in.
With ksinfer's outputs unset the tensor follows the file's declared order, so
this network needs no outputs property. Input: RGB scaled to 0..1."""
import sys

import numpy as np

from netlib import Graph, brightness

SIDE = 416
SLOTS, ENTRIES = 3, 6


def build(path):
    g = Graph("yolo_declared")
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
    g.save(path, [1, 3, SIDE, SIDE], list(reversed(outputs)))


if __name__ == "__main__":
    build(sys.argv[1])
