/*
 * Loads an OpenCV DNN network from text settings and runs it on single frames. load_network is a
 * chain of steps: parse the preprocessing settings, open the files, settle the input size, then
 * pick the output layers; the first step to fail writes the error text and ends the chain.
 * run_network turns a frame into the input blob and leaves the outputs in the network's results,
 * which result_floats measures and copy_results then copies out. A run overwrites the buffers of
 * the one before, and nothing here takes a lock, so the caller must serialise the use of a
 * network.
 */
#include "infer_network.h"

#include <glib.h>

#include <cstring>
#include <exception>
#include <fstream>
#include <utility>

#include "network_input_shape.h"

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

// Runs before any file is opened, so a mistyped setting is reported without the cost of a load.
// The size stays unset until choose_size.
bool check_settings(const InferSettings& s, Preprocess* p, std::string* error) {
  if (!parse_input_format(s.input_format, &p->format)) {
    *error = "input-format \"" + s.input_format + "\" is none of RGB, BGR and GRAY";
    return false;
  }
  if (!parse_mean(s.mean, &p->mean)) {
    *error = "mean \"" + s.mean + "\" is not one to four comma-separated numbers";
    return false;
  }
  p->scale = s.scale;
  return true;
}

bool open_network(const InferSettings& s, InferNetwork* network, std::string* error) {
  const std::string& model = s.model;
  std::string why;
  if (!readable(model, &why)) {
    *error = "Cannot read network " + model + ": " + why;
    return false;
  }
  // These formats keep the layer structure in a second file, so the missing kind is named here
  // before OpenCV is asked.
  if (s.config.empty() && *needed_config(model) != '\0') {
    *error = "Network " + model + " needs its " + needed_config(model) + " file as config";
    return false;
  }
  if (!s.config.empty() && !readable(s.config, &why)) {
    *error = "Cannot read network config " + s.config + ": " + why;
    return false;
  }
  try {
    network->net = cv::dnn::readNet(model, s.config);
  } catch (const cv::Exception& e) {
    *error = "Cannot load network " + model + ": " + reason(e);
    return false;
  }
  // A load can also end without an exception and without layers.
  if (network->net.empty()) {
    *error = "Cannot load network " + model + ": OpenCV read no layers from it";
    return false;
  }
  return true;
}

// Width and height are settled separately, a positive setting winning over the declared NCHW
// shape: width 640 and height 0 on a declared 1x3x480x480 give 640x480.
bool choose_size(const InferSettings& s, const std::vector<long long>& shape, Preprocess* p,
                 std::string* error) {
  const long long declared_h = shape.size() == 4 ? shape[2] : 0;
  const long long declared_w = shape.size() == 4 ? shape[3] : 0;
  const long long w = s.width > 0 ? s.width : declared_w;
  const long long h = s.height > 0 ? s.height : declared_h;
  // The range is tested on 64-bit values, before the casts to int below, and covers declared sizes
  // as well as set ones.
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
    *error = "Network " + s.model + " declares no input size: set width and height";
    return false;
  }
  p->size = cv::Size(static_cast<int>(w), static_cast<int>(h));
  const int channels = input_format_channels(p->format);
  // An undeclared or non-positive channel count passes here unchecked.
  if (shape.size() == 4 && shape[1] > 0 && shape[1] != channels) {
    *error = "Network " + s.model + " takes " + std::to_string(shape[1]) +
             " input channels, input-format " + s.input_format + " gives " +
             std::to_string(channels);
    return false;
  }
  return true;
}

bool choose_outputs(const InferSettings& s, InferNetwork* network, std::string* error) {
  try {
    if (s.outputs.empty()) {
      network->outputs = network->net.getUnconnectedOutLayersNames();
    } else {
      network->outputs = split_names(s.outputs);
      for (const cv::String& name : network->outputs) {
        // A negative id means an unknown name; finding it now makes a typo fail at load and not at
        // the first frame.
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
  // Also reached when the setting holds nothing but commas and spaces, as split_names then returns
  // an empty list.
  if (network->outputs.empty()) {
    *error = "Network " + s.model + " has no outputs";
    return false;
  }
  return true;
}

}  // namespace

bool load_network(const InferSettings& settings, InferNetwork* network, std::string* error) {
  if (settings.model.empty()) {
    *error = "No network: set model";
    return false;
  }
  // Everything is built in a local, so a failure leaves the caller's network as it was. The order
  // matters: choose_size needs the format from check_settings, and choose_outputs needs the opened
  // net.
  InferNetwork loaded;
  if (!check_settings(settings, &loaded.preprocess, error) ||
      !open_network(settings, &loaded, error) ||
      !choose_size(settings, declared_input_shape(settings.model, settings.config),
                   &loaded.preprocess, error) ||
      !choose_outputs(settings, &loaded, error)) {
    return false;
  }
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
  // copy_results reads each matrix as one flat run of floats, which holds only under these two
  // conditions.
  for (const cv::Mat& m : network->results) {
    if (m.depth() != CV_32F || !m.isContinuous()) {
      *error = "an output is not a continuous matrix of 32-bit floats";
      return false;
    }
  }
  return true;
}

// Counts floats, not bytes: a single-channel 1x84x8400 output adds 705600.
size_t result_floats(const InferNetwork& network) {
  size_t floats = 0;
  for (const cv::Mat& m : network.results) floats += m.total() * m.channels();
  return floats;
}

// `out` must have room for result_floats() values from the same run. No shapes or separators are
// written between outputs.
void copy_results(const InferNetwork& network, float* out) {
  for (const cv::Mat& m : network.results) {
    const size_t n = m.total() * m.channels();
    std::memcpy(out, m.ptr<float>(), n * sizeof(float));
    out += n;
  }
}

}  // namespace ksplatform
