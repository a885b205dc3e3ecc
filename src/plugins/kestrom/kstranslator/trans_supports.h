// The built-in decoders, each of the Translator signature (see trans_map.h).
#pragma once

#include "openvino_yolov3.h"
#include "tensorrt_yolov3.h"
#include "trans_map.h"
