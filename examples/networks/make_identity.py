"""A network that gives back its input blob unchanged, for checking what a
network is fed: input 1xCxHxW with H and W left open, C from the command
line (3 or 1); the output is the input through a 1x1 identity convolution."""
import sys

import numpy as np

from netlib import Graph


def build(path, channels):
    g = Graph("identity")
    g.conv("input", np.eye(channels).reshape(channels, channels, 1, 1), name="output")
    g.save(path, [1, channels, "h", "w"], [("output", [1, channels, "h", "w"])])


if __name__ == "__main__":
    build(sys.argv[1], int(sys.argv[2]))
