// ksinfer: stands in for the platform's inference element with a real
// network on OpenCV DNN. Every frame leaves as the buffer list [frame, the
// network's outputs as 32-bit floats].
#include <gst/video/video.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <string>

#include "infer_network.h"
#include "ksplatform.h"

// Set up by the type definition below; GST_CAT_DEFAULT sends this file's log macros to it.
GST_DEBUG_CATEGORY_STATIC(ks_infer_debug);
#define GST_CAT_DEFAULT ks_infer_debug

namespace {

// Keep this list in step with frame_cv_type and layout_of: the caps event refuses a format without
// a cv::Mat type, and layout_of treats one it does not know as grey.
#define KS_INFER_CAPS \
  GST_VIDEO_CAPS_MAKE("{ RGB, BGR, RGBx, BGRx, xRGB, xBGR, RGBA, BGRA, ARGB, ABGR, GRAY8 }")

// Both pads offer the same caps because the frame itself passes through unconverted.
GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(KS_INFER_CAPS));
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(KS_INFER_CAPS));

constexpr double kDefaultScale = 1.0 / 255;
constexpr const char* kDefaultMean = "0,0,0";
constexpr const char* kDefaultInputFormat = "RGB";
constexpr gboolean kDefaultQos = TRUE;
// A latency message goes out when the processing time grows past the one
// last reported by this share, so the pipeline is not re-latencied per frame.
constexpr double kLatencyGrowth = 1.25;

}  // namespace

struct KsInfer {
  GstElement parent;
  GstPad* sinkpad;
  GstPad* srcpad;
  // Properties, under the object lock.
  ksplatform::InferSettings* settings;
  // Loaded on the change to PAUSED, released on the change to READY, run by
  // the streaming thread in between; under `network_lock`, as is the frame
  // geometry of the caps (which may arrive on another thread than frames).
  std::mutex network_lock;  // constructed in place by init
  ksplatform::InferNetwork* network;
  std::string* model;  // the loaded network's file, for messages
  GstVideoInfo info;
  gboolean have_info;
  // QoS and latency, under `stream_lock`: the segment of the frames, the
  // earliest running time downstream still wants (GST_CLOCK_TIME_NONE: any),
  // the moving estimate of the time a frame takes and what was reported.
  std::mutex stream_lock;  // constructed in place by init
  gboolean qos;
  GstSegment segment;
  GstClockTime earliest_time;
  gdouble proportion;
  guint64 processed;
  guint64 dropped;
  GstClockTime processing_time;
  GstClockTime reported_time;
};

struct KsInferClass {
  GstElementClass parent_class;
};

enum {
  PROP_0,
  PROP_MODEL,
  PROP_CONFIG,
  PROP_WIDTH,
  PROP_HEIGHT,
  PROP_SCALE,
  PROP_MEAN,
  PROP_INPUT_FORMAT,
  PROP_OUTPUTS,
  PROP_MAX_DETECTIONS,
  PROP_QOS
};

// The macro also declares ks_infer_parent_class and expects functions named ks_infer_init and
// ks_infer_class_init.
G_DEFINE_TYPE_WITH_CODE(KsInfer, ks_infer, GST_TYPE_ELEMENT,
                        GST_DEBUG_CATEGORY_INIT(ks_infer_debug, "ksinfer", 0,
                                                "inference on OpenCV DNN"))

#define KS_INFER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), ks_infer_get_type(), KsInfer))

static std::string string_or_empty(const GValue* value) {
  // A string property may be set to NULL, from which a std::string must not be built.
  const gchar* text = g_value_get_string(value);
  return text ? text : "";
}

static void ks_infer_set_property(GObject* object, guint prop_id, const GValue* value,
                                  GParamSpec* pspec) {
  KsInfer* self = KS_INFER(object);
  GST_OBJECT_LOCK(self);
  ksplatform::InferSettings& s = *self->settings;
  switch (prop_id) {
    case PROP_MODEL:
      s.model = string_or_empty(value);
      break;
    case PROP_CONFIG:
      s.config = string_or_empty(value);
      break;
    case PROP_WIDTH:
      s.width = g_value_get_int(value);
      break;
    case PROP_HEIGHT:
      s.height = g_value_get_int(value);
      break;
    case PROP_SCALE:
      s.scale = g_value_get_double(value);
      break;
    case PROP_MEAN:
      s.mean = g_value_get_string(value) ? g_value_get_string(value) : kDefaultMean;
      break;
    case PROP_INPUT_FORMAT:
      s.input_format = g_value_get_string(value) ? g_value_get_string(value) : kDefaultInputFormat;
      break;
    case PROP_OUTPUTS:
      s.outputs = string_or_empty(value);
      break;
    case PROP_MAX_DETECTIONS:
      s.max_detections = g_value_get_int(value);
      break;
    case PROP_QOS: {
      std::lock_guard<std::mutex> hold(self->stream_lock);
      self->qos = g_value_get_boolean(value);
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

// Reports an empty setting as NULL, which is the declared default of the properties that use this.
static void set_string_or_null(GValue* value, const std::string& text) {
  g_value_set_string(value, text.empty() ? nullptr : text.c_str());
}

static void ks_infer_get_property(GObject* object, guint prop_id, GValue* value,
                                  GParamSpec* pspec) {
  KsInfer* self = KS_INFER(object);
  GST_OBJECT_LOCK(self);
  const ksplatform::InferSettings& s = *self->settings;
  switch (prop_id) {
    case PROP_MODEL:
      set_string_or_null(value, s.model);
      break;
    case PROP_CONFIG:
      set_string_or_null(value, s.config);
      break;
    case PROP_WIDTH:
      g_value_set_int(value, s.width);
      break;
    case PROP_HEIGHT:
      g_value_set_int(value, s.height);
      break;
    case PROP_SCALE:
      g_value_set_double(value, s.scale);
      break;
    case PROP_MEAN:
      g_value_set_string(value, s.mean.c_str());
      break;
    case PROP_INPUT_FORMAT:
      g_value_set_string(value, s.input_format.c_str());
      break;
    case PROP_OUTPUTS:
      set_string_or_null(value, s.outputs);
      break;
    case PROP_MAX_DETECTIONS:
      g_value_set_int(value, s.max_detections);
      break;
    case PROP_QOS: {
      std::lock_guard<std::mutex> hold(self->stream_lock);
      g_value_set_boolean(value, self->qos);
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

// After the first frame, the shapes OpenCV could not tell at start (or
// told otherwise), so the log shows what the translator gets.
static void ks_infer_log_first_shapes(KsInfer* self, ksplatform::InferNetwork* network) {
  if (network->ran) return;
  network->ran = true;
  for (size_t i = 0; i < network->results.size() && i < network->output_shapes.size(); ++i) {
    const cv::Mat& m = network->results[i];
    const std::vector<int> shape(m.size.p, m.size.p + m.dims);
    if (shape == network->output_shapes[i]) continue;
    network->output_shapes[i] = shape;
    GST_INFO_OBJECT(self, "output %zu \"%s\" on the first frame: %s", i,
                    network->outputs[i].c_str(), ksplatform::shape_text(shape).c_str());
  }
}

// Runs the network on `frame` and returns the tensor buffer, or nullptr
// after posting the element error.
static GstBuffer* ks_infer_run(KsInfer* self, GstVideoInfo* info, GstBuffer* frame) {
  GstVideoFrame video;
  if (!gst_video_frame_map(&video, info, frame, GST_MAP_READ)) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Cannot map a frame for inference"), (nullptr));
    return nullptr;
  }
  const GstVideoFormat format = GST_VIDEO_FRAME_FORMAT(&video);
  const cv::Mat pixels(GST_VIDEO_FRAME_HEIGHT(&video), GST_VIDEO_FRAME_WIDTH(&video),
                       ksplatform::frame_cv_type(format), GST_VIDEO_FRAME_PLANE_DATA(&video, 0),
                       static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&video, 0)));

  std::unique_lock<std::mutex> hold(self->network_lock);
  std::string error;
  GstBuffer* tensor = nullptr;
  if (self->network == nullptr) {
    error = "no network loaded";
  } else if (ksplatform::run_network(self->network, pixels, format, &error)) {
    ks_infer_log_first_shapes(self, self->network);
    const size_t floats = ksplatform::result_floats(*self->network);
    tensor = gst_buffer_new_allocate(nullptr, floats * sizeof(float), nullptr);
    GstMapInfo map;
    if (tensor && gst_buffer_map(tensor, &map, GST_MAP_WRITE)) {
      ksplatform::copy_results(*self->network, reinterpret_cast<float*>(map.data));
      gst_buffer_unmap(tensor, &map);
    } else {
      if (tensor) gst_buffer_unref(tensor);
      tensor = nullptr;
      error = "cannot allocate the output tensor";
    }
  }
  const std::string model = *self->model;
  hold.unlock();
  gst_video_frame_unmap(&video);
  if (tensor == nullptr) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED,
                      ("Network %s failed on a frame: %s", model.c_str(), error.c_str()),
                      (nullptr));
  }
  return tensor;
}

// True when downstream asked for frames later than `frame` (a QoS event):
// the frame is dropped and a QoS message says so, as GstBaseTransform does.
static bool ks_infer_too_late(KsInfer* self, GstBuffer* frame) {
  const GstClockTime timestamp = GST_BUFFER_PTS(frame);
  std::unique_lock<std::mutex> hold(self->stream_lock);
  if (!self->qos || !GST_CLOCK_TIME_IS_VALID(timestamp) ||
      self->segment.format != GST_FORMAT_TIME) {
    return false;
  }
  const GstClockTime running_time =
      gst_segment_to_running_time(&self->segment, GST_FORMAT_TIME, timestamp);
  const GstClockTime earliest = self->earliest_time;
  if (!GST_CLOCK_TIME_IS_VALID(running_time) || !GST_CLOCK_TIME_IS_VALID(earliest) ||
      running_time > earliest) {
    return false;
  }
  const guint64 dropped = ++self->dropped;
  const guint64 processed = self->processed;
  const gdouble proportion = self->proportion;
  const GstClockTime stream_time =
      gst_segment_to_stream_time(&self->segment, GST_FORMAT_TIME, timestamp);
  hold.unlock();

  GST_DEBUG_OBJECT(self,
                   "dropping a frame at running time %" GST_TIME_FORMAT
                   ", downstream wants from %" GST_TIME_FORMAT,
                   GST_TIME_ARGS(running_time), GST_TIME_ARGS(earliest));
  GstMessage* message = gst_message_new_qos(GST_OBJECT_CAST(self), FALSE, running_time, stream_time,
                                            timestamp, GST_BUFFER_DURATION(frame));
  gst_message_set_qos_values(message, GST_CLOCK_DIFF(running_time, earliest), proportion, 1000000);
  gst_message_set_qos_stats(message, GST_FORMAT_BUFFERS, processed, dropped);
  gst_element_post_message(GST_ELEMENT_CAST(self), message);
  return true;
}

// Folds the time one frame took into the estimate the latency query adds,
// and tells the pipeline when it has grown past what it was told.
static void ks_infer_took(KsInfer* self, GstClockTime took) {
  std::unique_lock<std::mutex> hold(self->stream_lock);
  ++self->processed;
  const GstClockTime estimate =
      self->processing_time == 0 ? took : (self->processing_time * 7 + took) / 8;
  self->processing_time = estimate;
  const bool grown =
      static_cast<double>(estimate) > static_cast<double>(self->reported_time) * kLatencyGrowth;
  hold.unlock();
  if (grown) {
    GST_DEBUG_OBJECT(self, "processing time now %" GST_TIME_FORMAT, GST_TIME_ARGS(estimate));
    gst_element_post_message(GST_ELEMENT_CAST(self),
                             gst_message_new_latency(GST_OBJECT_CAST(self)));
  }
}

static GstFlowReturn ks_infer_chain(GstPad*, GstObject* parent, GstBuffer* frame) {
  KsInfer* self = KS_INFER(parent);
  std::unique_lock<std::mutex> hold(self->network_lock);
  GstVideoInfo info = self->info;
  const bool have_info = self->have_info;
  hold.unlock();
  if (!have_info) {
    gst_buffer_unref(frame);
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("No video caps before the first frame"), (nullptr));
    return GST_FLOW_NOT_NEGOTIATED;
  }
  if (ks_infer_too_late(self, frame)) {
    gst_buffer_unref(frame);
    return GST_FLOW_OK;
  }
  const gint64 start = g_get_monotonic_time();
  GstBuffer* tensor = ks_infer_run(self, &info, frame);
  // A frame takes some time even when the clock's microseconds miss it.
  const gint64 took = std::max<gint64>(g_get_monotonic_time() - start, 1);
  ks_infer_took(self, static_cast<GstClockTime>(took) * GST_USECOND);
  if (tensor == nullptr) {
    gst_buffer_unref(frame);
    return GST_FLOW_ERROR;
  }
  GST_BUFFER_PTS(tensor) = GST_BUFFER_PTS(frame);
  GST_BUFFER_DTS(tensor) = GST_BUFFER_DTS(frame);
  GST_BUFFER_DURATION(tensor) = GST_BUFFER_DURATION(frame);

  GstBufferList* list = gst_buffer_list_new_sized(2);
  gst_buffer_list_add(list, frame);
  gst_buffer_list_add(list, tensor);
  return gst_pad_push_list(self->srcpad, list);
}

static void ks_infer_reset_qos(KsInfer* self) {
  std::lock_guard<std::mutex> hold(self->stream_lock);
  self->earliest_time = GST_CLOCK_TIME_NONE;
  self->proportion = 1.0;
}

// A new stream: no segment, QoS state, counts or processing time from the
// last one. Called with stream_lock held, or before the element is shared.
static void ks_infer_reset_stream(KsInfer* self) {
  gst_segment_init(&self->segment, GST_FORMAT_UNDEFINED);
  self->earliest_time = GST_CLOCK_TIME_NONE;
  self->proportion = 1.0;
  self->processed = 0;
  self->dropped = 0;
  self->processing_time = 0;
  self->reported_time = 0;
}

static gboolean ks_infer_sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  KsInfer* self = KS_INFER(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps) ||
        ksplatform::frame_cv_type(GST_VIDEO_INFO_FORMAT(&info)) < 0) {
      gst_event_unref(event);
      return FALSE;
    }
    std::lock_guard<std::mutex> hold(self->network_lock);
    self->info = info;
    self->have_info = TRUE;
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    std::lock_guard<std::mutex> hold(self->stream_lock);
    gst_segment_copy_into(segment, &self->segment);
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
    ks_infer_reset_qos(self);
  }
  return gst_pad_event_default(pad, parent, event);
}

// QoS from downstream: frames at or before timestamp + diff come too late.
static gboolean ks_infer_src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  KsInfer* self = KS_INFER(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_QOS) {
    GstQOSType type;
    gdouble proportion = 1.0;
    GstClockTimeDiff diff = 0;
    GstClockTime timestamp = GST_CLOCK_TIME_NONE;
    gst_event_parse_qos(event, &type, &proportion, &diff, &timestamp);
    std::lock_guard<std::mutex> hold(self->stream_lock);
    self->proportion = proportion;
    if (!GST_CLOCK_TIME_IS_VALID(timestamp)) {
      self->earliest_time = GST_CLOCK_TIME_NONE;
    } else if (diff < 0 && static_cast<GstClockTime>(-diff) > timestamp) {
      self->earliest_time = 0;
    } else {
      self->earliest_time = timestamp + diff;
    }
  }
  return gst_pad_event_default(pad, parent, event);
}

// Upstream's latency plus the time a frame takes here.
static gboolean ks_infer_src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
  KsInfer* self = KS_INFER(parent);
  if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY) return gst_pad_query_default(pad, parent, query);
  if (!gst_pad_peer_query(self->sinkpad, query)) return FALSE;
  gboolean live = FALSE;
  GstClockTime min = 0, max = GST_CLOCK_TIME_NONE;
  gst_query_parse_latency(query, &live, &min, &max);
  std::unique_lock<std::mutex> hold(self->stream_lock);
  const GstClockTime own = self->processing_time;
  self->reported_time = own;
  hold.unlock();
  min += own;
  if (GST_CLOCK_TIME_IS_VALID(max)) max += own;
  GST_DEBUG_OBJECT(self, "latency: upstream's and %" GST_TIME_FORMAT " of processing",
                   GST_TIME_ARGS(own));
  gst_query_set_latency(query, live, min, max);
  return TRUE;
}

static gboolean ks_infer_start(KsInfer* self) {
  GST_OBJECT_LOCK(self);
  const ksplatform::InferSettings settings = *self->settings;
  GST_OBJECT_UNLOCK(self);

  auto* network = new ksplatform::InferNetwork();
  std::string error;
  bool loaded = false;
  try {
    loaded = ksplatform::load_network(settings, network, &error);
  } catch (const std::exception& e) {  // out of memory on a huge file
    error = "Cannot load network " + settings.model + ": " + e.what();
  }
  if (!loaded) {
    delete network;
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("%s", error.c_str()), (nullptr));
    return FALSE;
  }
  GST_INFO_OBJECT(self, "network %s, input %dx%d, %zu outputs in the order %s",
                  settings.model.c_str(), network->preprocess.size.width,
                  network->preprocess.size.height, network->outputs.size(),
                  !settings.outputs.empty() ? "outputs names"
                  : network->declared_order ? "the file declares"
                                            : "of OpenCV's unconnected outputs");
  for (size_t i = 0; i < network->outputs.size(); ++i) {
    const std::string shape = ksplatform::shape_text(network->output_shapes[i]);
    GST_INFO_OBJECT(self, "output %zu \"%s\": %s", i, network->outputs[i].c_str(), shape.c_str());
  }
  {
    std::lock_guard<std::mutex> hold(self->stream_lock);
    ks_infer_reset_stream(self);
  }
  std::lock_guard<std::mutex> hold(self->network_lock);
  delete self->network;
  self->network = network;
  *self->model = settings.model;
  self->have_info = FALSE;
  return TRUE;
}

// Keeps the model name and the caps geometry; the next start replaces the one and invalidates the
// other.
static void ks_infer_stop(KsInfer* self) {
  std::lock_guard<std::mutex> hold(self->network_lock);
  delete self->network;
  self->network = nullptr;
}

static GstStateChangeReturn ks_infer_change_state(GstElement* element, GstStateChange transition) {
  KsInfer* self = KS_INFER(element);
  // Must come before the parent's handler, which activates the pads: from then on frames can
  // arrive and need a network.
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED && !ks_infer_start(self)) {
    return GST_STATE_CHANGE_FAILURE;
  }
  GstStateChangeReturn ret =
      GST_ELEMENT_CLASS(ks_infer_parent_class)->change_state(element, transition);
  // Must come after the parent's handler, which deactivates the pads and so ends streaming. The
  // network is released whatever that handler returned.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) ks_infer_stop(self);
  return ret;
}

static void ks_infer_finalize(GObject* object) {
  KsInfer* self = KS_INFER(object);
  delete self->network;
  self->network_lock.~mutex();
  self->stream_lock.~mutex();
  delete self->model;
  delete self->settings;
  G_OBJECT_CLASS(ks_infer_parent_class)->finalize(object);
}

static void ks_infer_class_init(KsInferClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  gobject_class->set_property = ks_infer_set_property;
  gobject_class->get_property = ks_infer_get_property;
  gobject_class->finalize = ks_infer_finalize;
  element_class->change_state = ks_infer_change_state;

  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                              GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      gobject_class, PROP_MODEL,
      g_param_spec_string("model", "Model",
                          "Network file: .onnx, .caffemodel, .weights (Darknet) or .pb "
                          "(TensorFlow)",
                          nullptr, flags));
  g_object_class_install_property(
      gobject_class, PROP_CONFIG,
      g_param_spec_string("config", "Config",
                          "The network's description beside the model: .prototxt (Caffe), .cfg "
                          "(Darknet) or .pbtxt (TensorFlow)",
                          nullptr, flags));
  g_object_class_install_property(
      gobject_class, PROP_WIDTH,
      g_param_spec_int("width", "Width",
                       "Width of the network input (0: the width the network declares)", 0, 16384,
                       0, flags));
  g_object_class_install_property(
      gobject_class, PROP_HEIGHT,
      g_param_spec_int("height", "Height",
                       "Height of the network input (0: the height the network declares)", 0, 16384,
                       0, flags));
  g_object_class_install_property(
      gobject_class, PROP_SCALE,
      g_param_spec_double("scale", "Scale", "Each input value is (pixel - mean) * scale", 0.0,
                          G_MAXDOUBLE, kDefaultScale, flags));
  g_object_class_install_property(
      gobject_class, PROP_MEAN,
      g_param_spec_string("mean", "Mean",
                          "Pixel values subtracted, one per channel in the network's channel "
                          "order, e.g. \"104,117,123\"",
                          kDefaultMean, flags));
  g_object_class_install_property(
      gobject_class, PROP_INPUT_FORMAT,
      g_param_spec_string("input-format", "Input format",
                          "Channel order the network expects: RGB, BGR or GRAY",
                          kDefaultInputFormat, flags));
  g_object_class_install_property(
      gobject_class, PROP_OUTPUTS,
      g_param_spec_string("outputs", "Outputs",
                          "Comma-separated output layer names whose outputs, in this order, "
                          "make the tensor (none: the outputs the network file declares, in its "
                          "order)",
                          nullptr, flags));
  g_object_class_install_property(
      gobject_class, PROP_MAX_DETECTIONS,
      g_param_spec_int("max-detections", "Max detections",
                       "Records each detection output [1, 1, N, 7] gives per frame: fewer are "
                       "padded with records of image index -1, more are an error (0: as many as "
                       "the network gives)",
                       0, 65536, 0, flags));
  g_object_class_install_property(
      gobject_class, PROP_QOS,
      g_param_spec_boolean("qos", "QoS", "Drop frames that downstream's QoS events say are late",
                           kDefaultQos,
                           static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                    GST_PARAM_MUTABLE_PLAYING)));

  gst_element_class_set_static_metadata(
      element_class, "Inference on OpenCV DNN", "Filter/Analyzer/Video",
      "Runs a network on every frame and pushes the buffer list [frame, output tensor]",
      "Kestrom <support@kestrom.com>");
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_add_static_pad_template(element_class, &sink_template);
}

static void ks_infer_init(KsInfer* self) {
  GstElementClass* klass = GST_ELEMENT_GET_CLASS(self);
  self->sinkpad =
      gst_pad_new_from_template(gst_element_class_get_pad_template(klass, "sink"), "sink");
  GST_PAD_SET_PROXY_CAPS(self->sinkpad);
  GST_PAD_SET_PROXY_ALLOCATION(self->sinkpad);
  gst_pad_set_chain_function(self->sinkpad, ks_infer_chain);
  gst_pad_set_event_function(self->sinkpad, ks_infer_sink_event);
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);

  self->srcpad = gst_pad_new_from_template(gst_element_class_get_pad_template(klass, "src"), "src");
  GST_PAD_SET_PROXY_CAPS(self->srcpad);
  GST_PAD_SET_PROXY_ALLOCATION(self->srcpad);
  gst_pad_set_event_function(self->srcpad, ks_infer_src_event);
  gst_pad_set_query_function(self->srcpad, ks_infer_src_query);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);

  self->settings = new ksplatform::InferSettings();
  new (&self->network_lock) std::mutex();
  self->network = nullptr;
  self->model = new std::string();
  gst_video_info_init(&self->info);
  self->have_info = FALSE;
  new (&self->stream_lock) std::mutex();
  self->qos = kDefaultQos;
  ks_infer_reset_stream(self);
}
