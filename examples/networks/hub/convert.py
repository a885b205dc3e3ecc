"""Downloads a trained network from the model hub by name and converts it,
once, into an ONNX file that OpenCV DNN 4.6 (and so ksinfer) reads, with its
labels file made from the model's own metadata.

    python convert.py NAME --dir DIR

writes DIR/models/<NAME with / as __>/ with model.onnx, labels.txt and
pipeline.txt (the ksinfer and translator line to use), and prints that line.
Downloads land in DIR/hub; a second run finds everything there and neither
downloads nor converts.

Every graph is exported at a fixed input size with the TorchScript exporter
at opset 12 and simplified to a static graph: OpenCV 4.6 reads neither
dynamic shapes nor newer operators. The input normalisation of each network
is part of the graph, so ksinfer only scales pixels to 0..1.
"""

import argparse
import inspect
import json
import os
import sys

OPSET = 12
# Bumped when a conversion changes, so that cached files are made again.
RECIPE_VERSION = 1


class HubUnreachable(Exception):
    pass


def fail(message):
    print("get-model: " + message, file=sys.stderr)
    sys.exit(1)


def download(name, cache_dir):
    """The model's files (a local snapshot folder), from the cache when there."""
    from huggingface_hub import snapshot_download
    from huggingface_hub.utils import HfHubHTTPError, LocalEntryNotFoundError

    patterns = ["*.json", "*.safetensors", "*.md"]
    try:
        return snapshot_download(name, cache_dir=cache_dir, allow_patterns=patterns)
    except (LocalEntryNotFoundError, HfHubHTTPError, OSError) as e:
        cause = e.__cause__ or e.__context__ or e
        raise HubUnreachable(
            "cannot download %s from the model hub (%s): %s"
            % (name, os.environ.get("HF_ENDPOINT", "https://huggingface.co"),
               str(cause).splitlines()[0] if str(cause) else type(cause).__name__)
        ) from e


def export(module, shape, path):
    import onnx
    import torch
    from onnxsim import simplify

    module.eval()
    example = torch.zeros(shape)
    tmp = path + ".export.onnx"
    kwargs = dict(input_names=["input"], output_names=["output"], opset_version=OPSET,
                  do_constant_folding=True)
    # Newer torch defaults to the dynamo exporter, whose graphs OpenCV 4.6 cannot read.
    if "dynamo" in inspect.signature(torch.onnx.export).parameters:
        kwargs["dynamo"] = False
    with torch.no_grad():
        torch.onnx.export(module, example, tmp, **kwargs)
    model, ok = simplify(onnx.load(tmp))
    if not ok:
        fail("the simplified graph of %s does not match the exported one" % path)
    onnx.save(model, path)
    os.remove(tmp)


class Normalised:
    """Wraps a network so that its input is RGB in 0..1 (ksinfer's default
    scale) and the network's own mean and deviation are applied inside."""

    @staticmethod
    def make(net, mean, std, after):
        import torch

        class Wrapped(torch.nn.Module):
            def __init__(self):
                super().__init__()
                self.net = net
                self.register_buffer("mean", torch.tensor(mean).view(1, 3, 1, 1))
                self.register_buffer("std", torch.tensor(std).view(1, 3, 1, 1))

            def forward(self, x):
                return after(self.net((x - self.mean) / self.std))

        return Wrapped()


def imagenet_labels(model):
    """ImageNet-1k class names as timm's own metadata gives them."""
    from timm.data import ImageNetInfo, infer_imagenet_subset

    info = ImageNetInfo(infer_imagenet_subset(model) or "imagenet-1k")
    return [info.index_to_description(i) for i in range(info.num_classes())]


def convert_timm_classifier(name, folder, out):
    import timm
    import torch

    config = json.load(open(os.path.join(folder, "config.json")))
    cfg = config["pretrained_cfg"]
    model = timm.create_model("hf-hub:" + name, pretrained=True,
                              pretrained_cfg_overlay=dict(file=os.path.join(folder, "model.safetensors")))
    side = cfg["input_size"][1]
    net = Normalised.make(model, cfg["mean"], cfg["std"], lambda y: torch.softmax(y, dim=1))
    export(net, (1, 3, side, side), os.path.join(out, "model.onnx"))
    labels = imagenet_labels(model)
    return labels, dict(
        translator="kstrans_classifier class-num=%d" % len(labels),
        width=side, height=side, outputs="[1, %d] class probabilities" % len(labels))


def convert_timm_dense(name, folder, out):
    """A timm classifier applied at every position of its last feature map
    (its classifier as a 1x1 convolution): a coarse map of class scores."""
    import timm
    import torch

    config = json.load(open(os.path.join(folder, "config.json")))
    cfg = config["pretrained_cfg"]
    model = timm.create_model("hf-hub:" + name, pretrained=True,
                              pretrained_cfg_overlay=dict(file=os.path.join(folder, "model.safetensors")))
    side = 512
    fc = model.get_classifier()

    class Dense(torch.nn.Module):
        def __init__(self):
            super().__init__()
            self.body = model
            self.fc = fc

        def forward(self, x):
            f = self.body.forward_features(x)
            y = torch.nn.functional.conv2d(f, self.fc.weight[:, :, None, None], self.fc.bias)
            return torch.softmax(y, dim=1)

    net = Normalised.make(Dense(), cfg["mean"], cfg["std"], lambda y: y)
    export(net, (1, 3, side, side), os.path.join(out, "model.onnx"))
    labels = imagenet_labels(model)
    grid = side // 32
    return labels, dict(
        translator="kstrans_segment class-num=%d blob-width=%d blob-height=%d"
        % (len(labels), grid, grid),
        width=side, height=side,
        outputs="[1, %d, %d, %d] class probabilities per grid cell" % (len(labels), grid, grid))


def convert_detr(name, folder, out):
    import torch
    from transformers import DetrForObjectDetection

    # The checkpoint holds the backbone's weights too: no separate download.
    model = DetrForObjectDetection.from_pretrained(folder, use_pretrained_backbone=False)
    model.eval()
    config = model.config
    side = 512

    class InputBoundDecoder(torch.nn.Module):
        """The decoder with zeros taken from the encoder's output added to its
        learnt queries: left constant, the simplifier folds the first decoder
        layer into products with a constant left operand, which OpenCV 4.6
        cannot read. The zeros come from a product, not a slice: OpenCV 4.6
        gets the shape of that slice wrong."""

        def __init__(self, decoder):
            super().__init__()
            self.decoder = decoder

        def forward(self, **kwargs):
            queries = kwargs["query_position_embeddings"]
            encoded = kwargs["encoder_hidden_states"]
            none = torch.zeros(encoded.shape[1], queries.shape[1])
            zeros = torch.matmul(encoded.transpose(1, 2), none).transpose(1, 2)
            for key in ("inputs_embeds", "query_position_embeddings"):
                kwargs[key] = kwargs[key] + zeros
            return self.decoder(**kwargs)

    class ProductLayerNorm(torch.nn.Module):
        """Layer normalisation over the last axis as products with constant
        matrices. OpenCV 4.6 reduces, scales and shifts a [1, N, C] tensor
        along axis 1, which is right only when N equals C (the encoder's 16 x 16
        positions of 256 features, not the decoder's 100 queries)."""

        def __init__(self, norm):
            super().__init__()
            n = norm.normalized_shape[0]
            self.eps = norm.eps
            self.register_buffer("average", torch.full((n, n), 1.0 / n))
            self.register_buffer("weight", torch.eye(n) * norm.weight.detach())
            self.register_buffer("bias", norm.bias.detach().clone())

        def forward(self, x):
            d = x - torch.matmul(x, self.average)
            v = torch.matmul(d * d, self.average)
            return self.bias + torch.matmul(d / torch.sqrt(v + self.eps), self.weight)

    def replace_norms(module):
        for key, child in module.named_children():
            if isinstance(child, torch.nn.LayerNorm):
                setattr(module, key, ProductLayerNorm(child))
            else:
                replace_norms(child)

    model.model.decoder = InputBoundDecoder(model.model.decoder)
    replace_norms(model)

    class Records(torch.nn.Module):
        """DETR's 100 queries as SSD detection-output records:
        [image id, label, confidence, x1, y1, x2, y2] fractions of the frame."""

        def __init__(self):
            super().__init__()
            self.detr = model

        def forward(self, x):
            out = self.detr(pixel_values=x)
            # The last class is "no object": scores over the real classes only.
            prob = torch.softmax(out.logits, dim=-1)[..., :-1]
            # Kept three-dimensional throughout: OpenCV 4.6 loses track of
            # the shapes of reductions that drop an axis.
            score, label = prob.max(dim=-1, keepdim=True)
            b = out.pred_boxes
            cx, cy, w, h = b[..., 0:1], b[..., 1:2], b[..., 2:3], b[..., 3:4]
            records = torch.cat([score * 0.0, label.float(), score, cx - 0.5 * w, cy - 0.5 * h,
                                 cx + 0.5 * w, cy + 0.5 * h], dim=-1)
            return records.view(1, 1, config.num_queries, 7)

    net = Normalised.make(Records(), [0.485, 0.456, 0.406], [0.229, 0.224, 0.225], lambda y: y)
    export(net, (1, 3, side, side), os.path.join(out, "model.onnx"))
    labels = [config.id2label.get(i, str(i)) for i in range(config.num_labels)]
    return labels, dict(
        translator="kstrans_ssd max-count=%d threshold=0.9" % config.num_queries,
        width=side, height=side,
        outputs="[1, 1, %d, 7] detection records" % config.num_queries)


# Hub name -> its conversion.
RECIPES = {
    "timm/resnet18.a1_in1k": convert_timm_classifier,
    "timm/resnet50.a1_in1k": convert_timm_classifier,
    "facebook/detr-resnet-50": convert_detr,
}
# Derived networks: NAME:dense is the classifier NAME as a map of class scores.
DENSE_SUFFIX = ":dense"


def pipeline_line(model_dir, meta):
    model = os.path.join(model_dir, "model.onnx")
    labels = os.path.join(model_dir, "labels.txt")
    return "ksinfer model=%s ! %s label=%s" % (model, meta["translator"], labels)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("name")
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()

    hub_name, dense = args.name, False
    if hub_name.endswith(DENSE_SUFFIX):
        hub_name, dense = hub_name[: -len(DENSE_SUFFIX)], True
    convert = RECIPES.get(hub_name)
    if dense:
        convert = convert_timm_dense if convert is convert_timm_classifier else None
    if convert is None:
        fail("no conversion for %s; known: %s" % (
            args.name, ", ".join(sorted(list(RECIPES) + [
                n + DENSE_SUFFIX for n, c in RECIPES.items() if c is convert_timm_classifier]))))

    out = os.path.join(os.path.abspath(args.dir), "models", args.name.replace("/", "__").replace(":", "."))
    stamp = os.path.join(out, "converted.json")
    meta = None
    if os.path.exists(stamp):
        meta = json.load(open(stamp))
        if meta.get("recipe") != RECIPE_VERSION or not all(
                os.path.exists(os.path.join(out, f)) for f in ("model.onnx", "labels.txt")):
            meta = None
    if meta is None:
        os.makedirs(out, exist_ok=True)
        try:
            folder = download(hub_name, os.path.join(os.path.abspath(args.dir), "hub"))
        except HubUnreachable as e:
            fail(str(e))
        print("get-model: converting %s" % args.name, file=sys.stderr)
        labels, meta = convert(hub_name, folder, out)
        with open(os.path.join(out, "labels.txt"), "w", encoding="utf-8") as f:
            f.write("".join(label + "\n" for label in labels))
        meta["recipe"] = RECIPE_VERSION
        meta["name"] = args.name
        # Written last: its presence means the folder is complete.
        with open(stamp + ".tmp", "w") as f:
            json.dump(meta, f, indent=1)
        os.replace(stamp + ".tmp", stamp)

    line = pipeline_line(out, meta)
    with open(os.path.join(out, "pipeline.txt"), "w") as f:
        f.write(line + "\n")
    print("%s: %s, input %dx%d RGB" % (args.name, meta["outputs"], meta["width"], meta["height"]))
    print(line)
    print("e.g.: gst-launch-1.0 filesrc location=photo.png ! pngdec ! videoconvert ! imagefreeze num-buffers=1 ! "
          "%s ! ksmetadump ! fakesink" % line)


if __name__ == "__main__":
    main()
