"""yolo_bright's three blobs, declared as the graph's outputs in kstrans_yolo's
blob_size order (52x52, 26x26, 13x13) while the nodes that make them come
in the other order, which is the order OpenCV lists unconnected outputs in.
With ksinfer's outputs unset the tensor follows the file's declared order, so
this network needs no outputs property. Input: RGB scaled to 0..1."""
import sys

import make_yolo_bright


def build(path):
    make_yolo_bright.build(path, name="yolo_declared", declared_small_first=True)


if __name__ == "__main__":
    build(sys.argv[1])
