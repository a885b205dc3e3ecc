// Writes a YOLOv3 output tensor in kstrans_yolo's default layout (blobs 52,
// 26 and 13, three anchors each, 80 classes, raw scores) with a person, a
// car and a dog in it, for the kstensorinject stand-in:
//   yolo_demo_tensor /tmp/yolo.f32
#include <cstdio>
#include <vector>

namespace {

struct Object {
  int blob;      // 0: 52 x 52, 1: 26 x 26, 2: 13 x 13
  int slot;      // anchor slot of the blob's mask
  int row, col;  // grid cell
  int class_id;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.f32\n", argv[0]);
    return 2;
  }
  const int sides[3] = {52, 26, 13};
  const int entries = 85;
  const Object objects[] = {{1, 2, 8, 6, 0}, {2, 0, 9, 9, 2}, {0, 1, 20, 40, 16}};
  std::vector<float> tensor;
  for (int blob = 0; blob < 3; ++blob) {
    const size_t cells = static_cast<size_t>(sides[blob]) * sides[blob];
    std::vector<float> block(3 * entries * cells, 0.0f);
    for (const Object& o : objects) {
      if (o.blob != blob) continue;
      const size_t cell = static_cast<size_t>(o.row) * sides[blob] + o.col;
      float* slot = block.data() + o.slot * entries * cells;
      slot[0 * cells + cell] = 0.5f;  // centred in its cell, anchor size
      slot[1 * cells + cell] = 0.5f;
      slot[4 * cells + cell] = 0.98f;
      slot[(5 + o.class_id) * cells + cell] = 0.95f;
    }
    tensor.insert(tensor.end(), block.begin(), block.end());
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr ||
      std::fwrite(tensor.data(), sizeof(float), tensor.size(), out) != tensor.size()) {
    std::perror(argv[1]);
    if (out) std::fclose(out);
    return 1;
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
