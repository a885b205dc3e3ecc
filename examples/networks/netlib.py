"""Small helpers shared by the network scripts: a graph written node by node."""
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

# Opset 13: Softmax works on the one axis it names, as OpenCV runs it.
OPSET = 13


class Graph:
    """Collects nodes and constant weights, then saves them as one ONNX model."""

    def __init__(self, name):
        self.name = name
        self.nodes = []
        self.weights = []
        self.count = 0

    def const(self, array, name=None):
        self.count += 1
        name = name or f"w{self.count}"
        self.weights.append(numpy_helper.from_array(np.asarray(array, dtype=np.float32), name))
        return name

    def const_int(self, values):
        self.count += 1
        name = f"s{self.count}"
        self.weights.append(numpy_helper.from_array(np.asarray(values, dtype=np.int64), name))
        return name

    def op(self, op_type, inputs, name=None, **attrs):
        self.count += 1
        out = name or f"{op_type.lower()}{self.count}"
        self.nodes.append(helper.make_node(op_type, inputs, [out], name=out, **attrs))
        return out

    def conv(self, x, weight, bias=None, name=None, **attrs):
        weight = np.asarray(weight, dtype=np.float32)
        # OpenCV's importer wants the kernel size spelled out.
        attrs.setdefault("kernel_shape", list(weight.shape[2:]))
        inputs = [x, self.const(weight)]
        if bias is not None:
            inputs.append(self.const(bias))
        return self.op("Conv", inputs, name=name, **attrs)

    def save(self, path, input_shape, outputs):
        """`outputs`: (name, shape) pairs."""
        graph = helper.make_graph(
            self.nodes,
            self.name,
            [helper.make_tensor_value_info("input", TensorProto.FLOAT, input_shape)],
            [helper.make_tensor_value_info(o, TensorProto.FLOAT, s) for o, s in outputs],
            self.weights,
        )
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
        model.producer_name = "kestrom-examples"
        onnx.checker.check_model(model)
        onnx.save(model, path)


def brightness(g, x, gain=20.0, level=0.5):
    """gain * (mean of R, G, B - level) per pixel: one 1x1 convolution."""
    return g.conv(x, np.full((1, 3, 1, 1), gain / 3.0), np.array([-gain * level]))


# The colours the colour networks tell apart, as RGB fractions; class i is
# line i of examples/labels/colours.txt.
COLOURS = np.array(
    [
        [0, 0, 0],  # black
        [1, 1, 1],  # white
        [1, 0, 0],  # red
        [0, 1, 0],  # green
        [0, 0, 1],  # blue
        [1, 1, 0],  # yellow
        [0, 1, 1],  # cyan
        [1, 0, 1],  # magenta
    ],
    dtype=np.float64,
)


def colour_scores(g, x, gain=10.0):
    """Per pixel, one softmax score per colour of COLOURS, highest for the
    nearest: |p|^2 - |p - c|^2 = 2 p.c - |c|^2 is linear in the pixel p, so one
    1x1 convolution gives it for every colour c at once."""
    weight = (2 * gain * COLOURS).reshape(len(COLOURS), 3, 1, 1)
    bias = -gain * (COLOURS * COLOURS).sum(axis=1)
    return g.op("Softmax", [g.conv(x, weight, bias)], axis=1)
