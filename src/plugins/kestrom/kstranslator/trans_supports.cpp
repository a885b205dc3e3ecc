#include "trans_supports.h"

namespace kestrom {
namespace ai {

void init_supports() {
  registry_translator(OpenVINO_Yolov3, Topology::Yolov3, Engine::OpenVINO);
  registry_translator(TensorRT_Yolov3, Topology::Yolov3, Engine::TensorRT);
}

}  // namespace ai
}  // namespace kestrom
