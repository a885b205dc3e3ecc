"""SSD detection output [1, 1, 1, 7] for the bright object of a dark picture
(videotestsrc pattern=ball): one record [0, 1, confidence, x1, y1, x2, y2].

- where: a softmax over all pixels of 20 * (brightness - 0.5) weighs the bright
  pixels alike and the dark ones next to nothing; column and row sums of those
  weights give the distributions of x and y, and their means and standard
  deviations give the box: centre +- 2 deviations (a disc of radius r has a
  deviation of r / 2 on each axis);
- confidence: a sigmoid of the share of bright pixels (0.1 % of the picture
  gives 0.5; the 20-pixel ball of a 640x480 picture, 0.4 %, almost 1; a
  black picture 0.02).
Input: RGB scaled to 0..1, 1x3x96x128 (NCHW).
"""
import sys

import numpy as np

from netlib import Graph, brightness

H, W = 96, 128


def build(path):
    g = Graph("ssd_ball")
    z = brightness(g, "input")  # 1x1xHxW
    # Confidence from the share of bright pixels.
    share = g.op("GlobalAveragePool", [g.op("Sigmoid", [z])])  # 1x1x1x1
    conf = g.op("Sigmoid", [g.conv(share, np.full((1, 1, 1, 1), 4000.0), np.array([-4.0]))])
    conf = g.op("Flatten", [conf], axis=1)  # 1x1
    # Weights of the pixels, summing to 1.
    flat = g.op("Reshape", [z, g.const_int([1, H * W])])
    p = g.op("Reshape", [g.op("Softmax", [flat], axis=1), g.const_int([1, 1, H, W])])
    # Distributions of x (sum over rows) and y (sum over columns).
    px = g.op("Flatten", [g.conv(p, np.ones((1, 1, H, 1)))], axis=1)  # 1xW
    py = g.op("Flatten", [g.conv(p, np.ones((1, 1, 1, W)))], axis=1)  # 1xH
    # Pixel centres as fractions of the picture.
    xs = (np.arange(W) + 0.5) / W
    ys = (np.arange(H) + 0.5) / H
    mean = g.op("Concat", [g.op("MatMul", [px, g.const(xs.reshape(W, 1))]),
                           g.op("MatMul", [py, g.const(ys.reshape(H, 1))])], axis=1)
    square = g.op("Concat", [g.op("MatMul", [px, g.const((xs * xs).reshape(W, 1))]),
                             g.op("MatMul", [py, g.const((ys * ys).reshape(H, 1))])], axis=1)
    variance = g.op("Relu", [g.op("Sub", [square, g.op("Mul", [mean, mean])])])
    deviation = g.op("Sqrt", [variance])  # 1x2: [sx, sy]
    # [conf, cx, cy, sx, sy] -> [0, 1, conf, cx - 2sx, cy - 2sy, cx + 2sx, cy + 2sy]
    features = g.op("Concat", [conf, mean, deviation], axis=1)
    record = np.zeros((5, 7))
    record[0, 2] = 1.0
    record[1, 3] = record[1, 5] = 1.0
    record[2, 4] = record[2, 6] = 1.0
    record[3, 3], record[3, 5] = -2.0, 2.0
    record[4, 4], record[4, 6] = -2.0, 2.0
    bias = np.array([0.0, 1.0, 0, 0, 0, 0, 0])
    # Gemm as OpenCV reads it best: B given transposed (outputs x inputs).
    rec = g.op("Gemm", [features, g.const(record.T), g.const(bias)], transB=1)
    g.op("Reshape", [rec, g.const_int([1, 1, 1, 7])], name="detection_out")
    g.save(path, [1, 3, H, W], [("detection_out", [1, 1, 1, 7])])


if __name__ == "__main__":
    build(sys.argv[1])
