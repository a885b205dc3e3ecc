#include "infer_network.h"

#include <glib.h>

#include <cstring>
#include <exception>
#include <fstream>
#include <utility>

#include "detection_padding.h"
#include "network_input_shape.h"
#include "result_limit.h"

namespace ksplatform {

namespace {

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix. The comparison is case-sensitive.
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The reason of an OpenCV error without its source location.
std::string reason(const cv::Exception& e) { return e.err.empty() ? e.what() : e.err; }

// Opening the file is itself the test, so missing permission counts as well as a missing file;
// `why` is written on failure only.
bool readable(const std::string& path, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (in) return true;
  *why = g_file_test(path.c_str(), G_FILE_TEST_EXISTS) ? "cannot be read" : "no such file";
  return false;
}

// Splits at commas and drops empty entries: "a, b,,c" gives a, b and c. Order and repeats are
// kept.
std::vector<cv::String> split_names(const std::string& text) {
  std::vector<cv::String> names;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    name.erase(0, name.find_first_not_of(' '));
    // For a name of spaces alone the line above has emptied it; find_last_not_of then returns
    // npos, and npos + 1 wraps to 0, which erase accepts.
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty()) names.push_back(name);
    start = end + 1;
  }
  return names;
}

// The config file a model format cannot do without, or "" when none.
const char* needed_config(const std::string& model) {
  if (ends_with(model, ".caffemodel")) return ".prototxt";
  if (ends_with(model, ".weights")) return ".cfg";
  return "";
}

bool check_settings(const InferSettings& s, Preprocess* p, std::string* error) {
  if (!parse_input_format(s.input_format, &p->format)) {
    *error = "input-format \"" + s.input_format + "\" is none of RGB, BGR and GRAY";
    return false;
  }
  int values = 0;
  if (!parse_mean(s.mean, &p->mean, &values)) {
    *error = "mean \"" + s.mean + "\" is not one to four comma-separated numbers";
    return false;
  }
  // A mean of zeros subtracts nothing in any count; other values must
  // match the channels one to one, or some channel gets another's mean.
  const int channels = input_format_channels(p->format);
  if (values != channels && p->mean != cv::Scalar::all(0)) {
    *error = "mean \"" + s.mean + "\" gives " + std::to_string(values) + " values, input-format " +
             s.input_format + " needs " + std::to_string(channels);
    return false;
  }
  p->scale = s.scale;
  return true;
}

bool open_network(const InferSettings& s, InferNetwork* network, ModelDeclaration* declaration,
                  std::string* error) {
  const std::string& model = s.model;
  std::string why;
  if (!readable(model, &why)) {
    *error = "Cannot read network " + model + ": " + why;
    return false;
  }
  if (s.config.empty() && *needed_config(model) != '\0') {
    *error = "Network " + model + " needs its " + needed_config(model) + " file as config";
    return false;
  }
  if (!s.config.empty() && !readable(s.config, &why)) {
    *error = "Cannot read network config " + s.config + ": " + why;
    return false;
  }
  // Before OpenCV reads the file: it trusts a corrupt one's sizes.
  if (!read_model_declaration(model, s.config, declaration, &why)) {
    *error = "Cannot load network " + model + ": " + why;
    return false;
  }
  try {
    network->net = cv::dnn::readNet(model, s.config);
  } catch (const cv::Exception& e) {
    *error = "Cannot load network " + model + ": " + reason(e);
    return false;
  }
  if (network->net.empty()) {
    *error = "Cannot load network " + model + ": OpenCV read no layers from it";
    return false;
  }
  return true;
}

std::string size_text(long long w, long long h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

bool choose_size(const InferSettings& s, const ModelDeclaration& declaration, Preprocess* p,
                 std::string* error) {
  const std::vector<long long>& shape = declaration.input_shape;
  const long long declared_h = shape.size() == 4 ? shape[2] : 0;
  const long long declared_w = shape.size() == 4 ? shape[3] : 0;
  const long long w = s.width > 0 ? s.width : declared_w;
  const long long h = s.height > 0 ? s.height : declared_h;
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
    *error = "Network " + s.model + " declares no input size: set width and height";
    return false;
  }
  if (declaration.fixed_size &&
      ((declared_w > 0 && w != declared_w) || (declared_h > 0 && h != declared_h))) {
    *error = "Network " + s.model + " takes a fixed input of " +
             size_text(declared_w > 0 ? declared_w : w, declared_h > 0 ? declared_h : h) +
             " (width x height), not the " + size_text(w, h) + " that width and height set";
    return false;
  }
  p->size = cv::Size(static_cast<int>(w), static_cast<int>(h));
  const int channels = input_format_channels(p->format);
  if (shape.size() == 4 && shape[1] > 0 && shape[1] != channels) {
    *error = "Network " + s.model + " takes " + std::to_string(shape[1]) +
             " input channels, input-format " + s.input_format + " gives " +
             std::to_string(channels);
    return false;
  }
  return true;
}

// The declared outputs when OpenCV has a layer for each, else nothing.
std::vector<cv::String> declared_outputs(const cv::dnn::Net& net,
                                         const ModelDeclaration& declaration) {
  std::vector<cv::String> names;
  for (const OnnxValue& output : declaration.outputs) {
    if (net.getLayerId(output.name) < 0) return {};
    names.push_back(output.name);
  }
  return names;
}

bool choose_outputs(const InferSettings& s, const ModelDeclaration& declaration,
                    InferNetwork* network, std::string* error) {
  try {
    if (s.outputs.empty()) {
      network->outputs = declared_outputs(network->net, declaration);
      network->declared_order = !network->outputs.empty();
      if (!network->declared_order) network->outputs = network->net.getUnconnectedOutLayersNames();
    } else {
      network->outputs = split_names(s.outputs);
      for (const cv::String& name : network->outputs) {
        if (network->net.getLayerId(name) < 0) {
          std::string known;
          for (const cv::String& out : network->net.getUnconnectedOutLayersNames()) {
            known += (known.empty() ? "" : ", ") + out;
          }
          *error = "Network " + s.model + " has no layer named \"" + name +
                   "\" (outputs); its unconnected outputs are " + known;
          return false;
        }
      }
    }
  } catch (const cv::Exception& e) {
    *error = "Cannot list the outputs of network " + s.model + ": " + reason(e);
    return false;
  }
  if (network->outputs.empty()) {
    *error = "Network " + s.model + " has no outputs";
    return false;
  }
  return true;
}

// The outputs' shapes at the chosen input size, where OpenCV can tell them
// without running the network (it cannot where a shape depends on values).
void guess_output_shapes(InferNetwork* network) {
  const cv::Size size = network->preprocess.size;
  const cv::dnn::MatShape input = {1, input_format_channels(network->preprocess.format),
                                   size.height, size.width};
  network->output_shapes.assign(network->outputs.size(), {});
  for (size_t i = 0; i < network->outputs.size(); ++i) {
    try {
      std::vector<cv::dnn::MatShape> in, out;
      network->net.getLayerShapes(input, network->net.getLayerId(network->outputs[i]), in, out);
      if (!out.empty()) network->output_shapes[i] = out[0];
    } catch (const cv::Exception&) {
      // Known after the first frame.
    }
  }
}

// Bytes of `values` floats, saturated.
uint64_t float_bytes(uint64_t values) {
  return values > UINT64_MAX / sizeof(float) ? UINT64_MAX : values * sizeof(float);
}

uint64_t shape_values(const std::vector<int>& shape) {
  uint64_t values = 1;
  for (int d : shape) {
    const uint64_t dim = d > 0 ? static_cast<uint64_t>(d) : 0;
    values = dim != 0 && values > UINT64_MAX / dim ? UINT64_MAX : values * dim;
  }
  return values;
}

// Refuses what one frame could not hold: the input blob, and the output
// tensor as far as its shapes are known.
bool check_frame_memory(const InferSettings& s, const InferNetwork& network, std::string* error) {
  const cv::Size size = network.preprocess.size;
  const uint64_t input =
      float_bytes(static_cast<uint64_t>(size.width) * static_cast<uint64_t>(size.height) *
                  input_format_channels(network.preprocess.format));
  const std::string budget = std::to_string(frame_budget_bytes());
  if (input > frame_budget_bytes()) {
    *error = "Network " + s.model + " at " + size_text(size.width, size.height) +
             " takes an input of " + std::to_string(input) + " bytes per frame, more than the " +
             budget + " bytes a frame may take: set a smaller width and height";
    return false;
  }
  uint64_t output = 0;
  for (const std::vector<int>& shape : network.output_shapes) {
    const uint64_t bytes = float_bytes(shape_values(shape));
    output = output > UINT64_MAX - bytes ? UINT64_MAX : output + bytes;
  }
  if (output > frame_budget_bytes()) {
    *error = "Network " + s.model + " at " + size_text(size.width, size.height) + " gives " +
             std::to_string(output) + " bytes of outputs per frame, more than the " + budget +
             " bytes a frame may take: set a smaller width and height";
    return false;
  }
  return true;
}

}  // namespace

uint64_t frame_budget_bytes() { return kstrans::kResultBudgetBytes; }

std::string shape_text(const std::vector<int>& shape) {
  if (shape.empty()) return "shape not known before the first frame";
  std::string text;
  for (int d : shape) text += (text.empty() ? "" : "x") + std::to_string(d);
  return text;
}

bool load_network(const InferSettings& settings, InferNetwork* network, std::string* error) {
  if (settings.model.empty()) {
    *error = "No network: set model";
    return false;
  }
  InferNetwork loaded;
  ModelDeclaration declaration;
  if (!check_settings(settings, &loaded.preprocess, error) ||
      !open_network(settings, &loaded, &declaration, error) ||
      !choose_size(settings, declaration, &loaded.preprocess, error) ||
      !choose_outputs(settings, declaration, &loaded, error)) {
    return false;
  }
  loaded.max_detections = settings.max_detections;
  guess_output_shapes(&loaded);
  if (!check_frame_memory(settings, loaded, error)) return false;
  *network = std::move(loaded);
  return true;
}

bool run_network(InferNetwork* network, const cv::Mat& frame, GstVideoFormat format,
                 std::string* error) {
  try {
    make_input_blob(frame, format, network->preprocess, &network->scratch, &network->blob);
    network->net.setInput(network->blob);
    network->net.forward(network->results, network->outputs);
  } catch (const cv::Exception& e) {
    *error = reason(e);
    return false;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  bool detections = false;
  for (size_t i = 0; i < network->results.size(); ++i) {
    const cv::Mat& m = network->results[i];
    if (m.depth() != CV_32F || !m.isContinuous()) {
      *error = "an output is not a continuous matrix of 32-bit floats";
      return false;
    }
    if (network->max_detections > 0 && is_detection_output(m)) {
      detections = true;
      const size_t records = detection_records(m.ptr<float>(), static_cast<size_t>(m.size[2]));
      if (records > static_cast<size_t>(network->max_detections)) {
        *error = "output \"" + network->outputs[i] + "\" holds " + std::to_string(records) +
                 " detections, more than max-detections " + std::to_string(network->max_detections);
        return false;
      }
    }
  }
  if (network->max_detections > 0 && !detections) {
    *error = "max-detections is set but no output is a detection output [1, 1, N, 7]";
    return false;
  }
  if (float_bytes(result_floats(*network)) > frame_budget_bytes()) {
    *error = "the outputs take " + std::to_string(float_bytes(result_floats(*network))) +
             " bytes, more than the " + std::to_string(frame_budget_bytes()) +
             " bytes a frame may take";
    return false;
  }
  return true;
}

namespace {

bool padded(const InferNetwork& network, const cv::Mat& m) {
  return network.max_detections > 0 && is_detection_output(m);
}

}  // namespace

size_t result_floats(const InferNetwork& network) {
  size_t floats = 0;
  for (const cv::Mat& m : network.results) {
    floats += padded(network, m) ? static_cast<size_t>(network.max_detections) * kDetectionFloats
                                 : m.total() * m.channels();
  }
  return floats;
}

void copy_results(const InferNetwork& network, float* out) {
  for (const cv::Mat& m : network.results) {
    if (padded(network, m)) {
      const size_t count = static_cast<size_t>(network.max_detections);
      const float* in = m.ptr<float>();
      pad_detections(in, detection_records(in, static_cast<size_t>(m.size[2])), count, out);
      out += count * kDetectionFloats;
      continue;
    }
    const size_t n = m.total() * m.channels();
    std::memcpy(out, m.ptr<float>(), n * sizeof(float));
    out += n;
  }
}

}  // namespace ksplatform
