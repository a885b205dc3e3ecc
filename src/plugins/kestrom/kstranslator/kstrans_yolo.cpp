/**
 * SECTION:element-kstrans_yolo
 * @title: kstrans_yolo
 *
 * YOLOv3 detection translator: the output blobs of the network, laid out by
 * the blob_size, mask and anchor texts, are decoded into boxes above the
 * threshold, suppressed per class, and attached to the frame.
 *
 * ## Example launch line
 * |[
 * gst-launch-1.0 videotestsrc num-buffers=4 ! kstensorinject \
 *     location=build/examples/yolo_three_objects.f32 ! kstrans_yolo ! fakesink
 * ]|
 */
#include "kstrans_yolo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "kstrans_common.h"
#include "property_scan.h"
#include "result_budget.h"
#include "tensor_extent.h"

// Used by the element code; the parsers go through yolo_category() instead, because this variable
// is not set until the type is registered.
GST_DEBUG_CATEGORY_STATIC(kstrans_yolo_debug);
#define GST_CAT_DEFAULT kstrans_yolo_debug

namespace {

// Shared by the two places that initialise the debug category, so both describe it alike.
const char kCategoryDescription[] = "debug category for kestrom inference's yolo translator";
// The three default texts belong together: three blob sizes need three masks, and mask indices 0
// to 8 need nine anchors. Changing one alone can make verify_yolo_property refuse every frame.
const char kDefaultBlobSize[] = "52,26,13";
const char kDefaultMask[] = "(0,1,2),(3,4,5),(6,7,8)";
const char kDefaultAnchor[] =
    "(10,13),(16,30),(33,23),(30,61),(62,45),(59,119),(116,90),(156,198),(373,326)";

}  // namespace

namespace kstrans {

namespace {

// The parsers may log before the element type is registered.
GstDebugCategory* yolo_category() {
  // A function-local static is initialised exactly once, on first use, even when several threads
  // arrive together.
  static GstDebugCategory* const category = [] {
    GstDebugCategory* made = nullptr;
    GST_DEBUG_CATEGORY_INIT(made, "kstrans_yolo", 0, kCategoryDescription);
    return made;
  }();
  return category;
}

// The message goes through "%s", so a percent sign in it is not taken as a format.
void parse_failed(const char* message) { GST_CAT_ERROR(yolo_category(), "%s", message); }

size_t skip_digits(const char* text, size_t pos) {
  while (is_digit(text[pos])) ++pos;
  // Equal to the starting position when there is no digit, which callers use to detect an empty
  // run.
  return pos;
}

bool digits_to_float(const char* digits, size_t count, float& value) {
  // The copy ends the string after the digits. In a locale with a decimal comma, strtof on the raw
  // text "10,13" could otherwise read one number, 10.13.
  std::string number(digits, count);
  // strtof sets errno only on error, so an old ERANGE would otherwise look like a failure of this
  // number.
  errno = 0;
  value = std::strtof(number.c_str(), nullptr);
  // A run of digits beyond the float range, such as a 1 with 39 zeros, yields infinity and ERANGE
  // and is refused.
  return errno != ERANGE && std::isfinite(value);
}

// A text's tokens through the shared scanner; a refused text is logged as
// `failure` and sets `*refused`.
template <typename List, typename Match>
List scan(const char* text, const char* failure, bool* refused, Match match) {
  List list;
  if (!kstrans::scan(text, list, match)) {
    parse_failed(failure);
    *refused = true;
  }
  return list;
}

BlobSizes parse_blob_size(const char* text, bool* refused) {
  BlobSizes sizes;
  if (!scan_blob_sizes(text, sizes)) {
    parse_failed("Analyze yolo blob size failed");
    *refused = true;
  }
  return sizes;
}

// Tokens: "(" digits { "," digits } ")", nothing else inside.
Masks parse_mask(const char* text, bool* refused) {
  return scan<Masks>(text, "Analyze yolo mask failed", refused,
                     [](const char* t, size_t pos, size_t& end, Masks& masks) {
                       if (t[pos] != '(') return Token::None;
                       end = pos + 1;
                       std::vector<int32_t> group;
                       bool fits = true;
                       // At least one digit is needed after the bracket and after each comma, so
                       // "()" and "(0,)" are no tokens and fall through to None.
                       while (is_digit(t[end])) {
                         int32_t index = 0;
                         // The number is read before fits is consulted, so end advances past it
                         // even after an earlier overflow.
                         fits = read_int32(t, end, index) && fits;
                         group.push_back(index);
                         if (t[end] == ',') {
                           ++end;
                           continue;
                         }
                         // Any other character, a space included, ends the attempt without a
                         // token.
                         if (t[end] != ')') break;
                         ++end;
                         // Judged only at the closing bracket: an oversized number in a group that
                         // is never closed is skipped like other stray text, not refused.
                         if (!fits) return Token::TooLarge;
                         // Moving is fine here because the function returns at once and group is
                         // not used again.
                         masks.push_back(std::move(group));
                         return Token::Taken;
                       }
                       return Token::None;
                     });
}

// Tokens: "(" digits "," digits ")".
Anchors parse_anchor(const char* text, bool* refused) {
  return scan<Anchors>(text, "Analyze yolo anchor failed", refused,
                       [](const char* t, size_t pos, size_t& end, Anchors& anchors) {
                         if (t[pos] != '(') return Token::None;
                         // For "(10,13)" at position 0 the width spans 1 to 3, the height 4 to 6,
                         // and end becomes 7, just behind the bracket.
                         const size_t w_from = pos + 1;
                         const size_t w_to = skip_digits(t, w_from);
                         // An empty width or a missing comma means no token; the height is tested
                         // the same way against the closing bracket.
                         if (w_to == w_from || t[w_to] != ',') return Token::None;
                         const size_t h_from = w_to + 1;
                         const size_t h_to = skip_digits(t, h_from);
                         if (h_to == h_from || t[h_to] != ')') return Token::None;
                         float width = 0;
                         float height = 0;
                         // Converted only once the whole pair has matched, so a huge number in
                         // malformed text does not refuse the rest.
                         if (!digits_to_float(t + w_from, w_to - w_from, width) ||
                             !digits_to_float(t + h_from, h_to - h_from, height)) {
                           return Token::TooLarge;
                         }
                         anchors.emplace_back(width, height);
                         end = h_to + 1;
                         return Token::Taken;
                       });
}

// Logs a misfit of the layout properties and tells it on the bus; false.
bool misfit(GstElement* element, gchar* text) {
  // Takes ownership of text, which callers build with g_strdup_printf; it is freed after both
  // uses. Returning false lets them write the report and their own result as one statement.
  GST_CAT_ERROR_OBJECT(yolo_category(), element, "%s", text);
  warn_once(element, Problem::Layout, text);
  g_free(text);
  return false;
}

}  // namespace

// Entry point without the refusal flag: a refused text and one without any token both come back as
// an empty list, told apart only by the logged error.
BlobSizes analyze_yolo_blob_size(const char* text) {
  bool refused = false;
  return parse_blob_size(text, &refused);
}

// As for the blob sizes, the flag is dropped and a refusal shows only in the log.
Masks analyze_yolo_mask(const char* text) {
  bool refused = false;
  return parse_mask(text, &refused);
}

// Same contract as the two functions above; the element itself calls the parsers directly because
// it needs the flag.
Anchors analyze_yolo_anchor(const char* text) {
  bool refused = false;
  return parse_anchor(text, &refused);
}

bool verify_yolo_property(const YoloConfig& config, GstElement* element) {
  // Masks and blob sizes are paired by position, so their counts must match: "52,26" with the
  // three default masks is refused.
  if (config.masks.size() != config.blob_sizes.size()) {
    return misfit(element, g_strdup_printf("Mask size (%lu) is not equal to blob size (%lu)",
                                           static_cast<gulong>(config.masks.size()),
                                           static_cast<gulong>(config.blob_sizes.size())));
  }
  for (const std::vector<int32_t>& mask : config.masks) {
    for (int32_t index : mask) {
      // The negative case is tested before the cast, which would turn it into a huge index. With
      // nine anchors, 8 is the last index accepted.
      if (index < 0 || static_cast<size_t>(index) >= config.anchors.size()) {
        return misfit(element,
                      g_strdup_printf("Mask's anchor index (%d) is over number of anchors (%lu)",
                                      index, static_cast<gulong>(config.anchors.size())));
      }
    }
  }
  // Every blob's channel count comes from the first mask: a mask of another
  // length would pick anchors for channels that are not there.
  for (size_t m = 1; m < config.masks.size(); ++m) {
    // "(0,1,2),(3,4)" fails at m = 1 with 2 indices against 3. Starting at 1 also means that
    // masks[0] is not touched when there are no masks.
    if (config.masks[m].size() != config.masks[0].size()) {
      return misfit(element, g_strdup_printf("Mask %lu has %lu anchor indices, the first mask has "
                                             "%lu: every blob needs the same number of anchors",
                                             static_cast<gulong>(m),
                                             static_cast<gulong>(config.masks[m].size()),
                                             static_cast<gulong>(config.masks[0].size())));
    }
  }
  return true;
}

}  // namespace kstrans

// "(0,1,2)(3,4,5)" and "(10,13)(16,30)", as the ready-to-translate line
// shows the parsed lists.
static std::string masks_text(const kstrans::Masks& masks) {
  std::string text;
  for (const std::vector<int32_t>& mask : masks) {
    text += '(';
    // The comma goes in front of every index but the first, so no trailing one has to be removed.
    for (size_t i = 0; i < mask.size(); ++i) text += (i > 0 ? "," : "") + std::to_string(mask[i]);
    text += ')';
  }
  return text;
}

static std::string anchors_text(const kstrans::Anchors& anchors) {
  std::string text;
  for (const auto& anchor : anchors) {
    // %g prints whole numbers without decimals, 10 and not 10.000000. The string is allocated for
    // each pair and freed once appended.
    gchar* pair = g_strdup_printf("(%g,%g)", anchor.first, anchor.second);
    text += pair;
    g_free(pair);
  }
  return text;
}

// Holds each layout property twice: the owned text for the getter and the parsed list inside
// config for the frames. The store functions keep the two in step.
struct _KstransYolo {
  GstElement parent;
  kstrans::YoloConfig config;
  gchar* blob_size;
  gchar* mask;
  gchar* anchor;
  gchar* label_file;
  GstPad* sinkpad;
  GstPad* srcpad;
  // Guards config and the four texts; the store functions do not take it themselves and rely on
  // set_property holding it.
  GRecMutex lock;
};

enum {
  PROP_0,
  PROP_BATCH_NUM,
  PROP_CLASS_NUM,
  PROP_BLOB_SIZE,
  PROP_MASK,
  PROP_ANCHOR,
  PROP_INPUT_WIDTH,
  PROP_INPUT_HEIGHT,
  PROP_THRESHOLD,
  PROP_LABEL,
  PROP_USE_SIGMOID,
};

G_DEFINE_TYPE_WITH_CODE(KstransYolo, kstrans_yolo, GST_TYPE_ELEMENT,
                        GST_DEBUG_CATEGORY_INIT(kstrans_yolo_debug, "kstrans_yolo", 0,
                                                kCategoryDescription))

// The three layout texts: each write keeps the text and replaces its parsed
// list at once, so frames never parse.
static void store_blob_size(KstransYolo* self, const gchar* text) {
  // The old text is freed before the new one is copied, so the argument must not be the stored
  // string itself.
  g_free(self->blob_size);
  self->blob_size = g_strdup(text);
  bool refused = false;
  // The list is replaced even when the text is refused, and is then empty, so frames do not go on
  // with the old layout. A null text also gives an empty list, but without a warning here.
  self->config.blob_sizes = kstrans::parse_blob_size(self->blob_size, &refused);
  if (refused) {
    kstrans::warn_once(GST_ELEMENT(self), kstrans::Problem::BlobSize,
                       "Analyze yolo blob size failed");
  }
}

static void store_mask(KstransYolo* self, const gchar* text) {
  g_free(self->mask);
  // The text is kept as written even if parsing refuses it, so the getter returns what was set.
  self->mask = g_strdup(text);
  bool refused = false;
  // No comparison with blob sizes or anchors here: the properties are set one at a time and may
  // disagree in between, so that check waits for the next frame.
  self->config.masks = kstrans::parse_mask(self->mask, &refused);
  if (refused)
    kstrans::warn_once(GST_ELEMENT(self), kstrans::Problem::Mask, "Analyze yolo mask failed");
}

static void store_anchor(KstransYolo* self, const gchar* text) {
  g_free(self->anchor);
  self->anchor = g_strdup(text);
  bool refused = false;
  // As with the masks, only the syntax is judged; whether the mask indices fit the new anchors is
  // checked per frame.
  self->config.anchors = kstrans::parse_anchor(self->anchor, &refused);
  if (refused) {
    kstrans::warn_once(GST_ELEMENT(self), kstrans::Problem::Anchor, "Analyze yolo anchor failed");
  }
}

static void kstrans_yolo_set_property(GObject* object, guint prop_id, const GValue* value,
                                      GParamSpec* pspec) {
  KstransYolo* self = KSTRANS_YOLO(object);
  // Held over parsing as well, so a frame copies either the old list or the new one in full.
  kstrans::RecLocker hold(&self->lock);
  switch (prop_id) {
    case PROP_BATCH_NUM:
      self->config.batch_num = g_value_get_int(value);
      break;
    case PROP_CLASS_NUM:
      self->config.class_num = g_value_get_int(value);
      break;
    case PROP_BLOB_SIZE:
      store_blob_size(self, g_value_get_string(value));
      break;
    case PROP_MASK:
      store_mask(self, g_value_get_string(value));
      break;
    case PROP_ANCHOR:
      store_anchor(self, g_value_get_string(value));
      break;
    case PROP_INPUT_WIDTH:
      self->config.input_width = g_value_get_int(value);
      break;
    case PROP_INPUT_HEIGHT:
      self->config.input_height = g_value_get_int(value);
      break;
    case PROP_THRESHOLD:
      self->config.threshold = g_value_get_float(value);
      break;
    case PROP_LABEL:
      kstrans::set_label_file(GST_CAT_DEFAULT, GST_ELEMENT(self), &self->label_file,
                              &self->config.labels, g_value_get_string(value));
      break;
    case PROP_USE_SIGMOID:
      self->config.use_sigmoid = g_value_get_boolean(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void kstrans_yolo_get_property(GObject* object, guint prop_id, GValue* value,
                                      GParamSpec* pspec) {
  KstransYolo* self = KSTRANS_YOLO(object);
  kstrans::RecLocker hold(&self->lock);
  switch (prop_id) {
    case PROP_BATCH_NUM:
      g_value_set_int(value, self->config.batch_num);
      break;
    case PROP_CLASS_NUM:
      g_value_set_int(value, self->config.class_num);
      break;
    case PROP_BLOB_SIZE:
      // Returns the stored text, not one rebuilt from the parsed list, so separators and skipped
      // characters come back unchanged.
      g_value_set_string(value, self->blob_size);
      break;
    case PROP_MASK:
      g_value_set_string(value, self->mask);
      break;
    case PROP_ANCHOR:
      g_value_set_string(value, self->anchor);
      break;
    case PROP_INPUT_WIDTH:
      g_value_set_int(value, self->config.input_width);
      break;
    case PROP_INPUT_HEIGHT:
      g_value_set_int(value, self->config.input_height);
      break;
    case PROP_THRESHOLD:
      g_value_set_float(value, self->config.threshold);
      break;
    case PROP_LABEL:
      g_value_set_string(value, self->label_file);
      break;
    case PROP_USE_SIGMOID:
      g_value_set_boolean(value, self->config.use_sigmoid);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

// Single buffers are not decoded; tensors reach the translation through the buffer-list function.
static GstFlowReturn kstrans_yolo_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  return kstrans::refuse_plain_buffer(GST_ELEMENT(parent), buffer);
}

// The configuration is checked before decoding; a tensor shorter than the
// configuration implies is refused, since the decoder reads every blob.
// Boxes a frame can yield: one per cell, anchor slot and class of every
// image, up to the decoder's candidate bound.
static uint64_t kstrans_yolo_max_boxes(const kstrans::YoloConfig& config, uint64_t floats) {
  // Floats taken by one anchor slot of one cell: 85 for 80 classes.
  const uint64_t entries = static_cast<uint64_t>(config.class_num) + 5;
  uint64_t boxes = 0;
  // Slots times classes: 85000 floats at 80 classes make 1000 slots and 80000 boxes. A product too
  // large for 64 bits surely exceeds the cap, so the cap is returned.
  if (!kstrans::checked_mul(floats / entries, static_cast<uint64_t>(config.class_num), &boxes)) {
    return kstrans::kMaxFrameCandidates;
  }
  return std::min<uint64_t>(boxes, kstrans::kMaxFrameCandidates);
}

static kstrans::Step kstrans_yolo_translate(KstransYolo* self, const kstrans::Tensor& tensor,
                                            kestrom::ai::Result& result) {
  kstrans::YoloConfig config = kstrans::copy_under_lock(&self->lock, self->config);
  if (!kstrans::verify_yolo_property(config, GST_ELEMENT(self))) return kstrans::Step::Skipped;
  const uint64_t needed = kstrans::yolo_tensor_floats(config);
  if (!kstrans::tensor_holds(GST_CAT_DEFAULT, GST_ELEMENT(self), tensor,
                             {static_cast<int64_t>(std::min<uint64_t>(needed, INT64_MAX))})) {
    return kstrans::Step::Skipped;
  }
  // Each box copies its label.
  if (!kstrans::result_within_budget(
          GST_CAT_DEFAULT, GST_ELEMENT(self),
          "(" + std::to_string(config.batch_num) + ", " +
              kstrans::blob_sizes_text(config.blob_sizes) + ", " +
              std::to_string(config.class_num) + ")",
          kstrans_yolo_max_boxes(config, needed),
          sizeof(kestrom::ai::DetectionBoxResult) +
              kstrans::longest_label_copy(kstrans::label_list(config.labels),
                                          static_cast<uint64_t>(config.class_num)))) {
    return kstrans::Step::Skipped;
  }
  // Every value of the copy, so that a list can be told apart by the
  // configuration it was decoded with.
  if (kstrans::logs_debug(GST_CAT_DEFAULT)) {
    GST_DEBUG_OBJECT(
        self,
        "Ready to translate yolo inference result with batch_num %d, class_num %d, "
        "blob_size %s, mask %s, anchor %s, input_width %d, input_height %d, "
        "threshold %g, use-sigmoid %d, labels %lu",
        config.batch_num, config.class_num, kstrans::blob_sizes_text(config.blob_sizes).c_str(),
        masks_text(config.masks).c_str(), anchors_text(config.anchors).c_str(), config.input_width,
        config.input_height, config.threshold, config.use_sigmoid ? 1 : 0,
        static_cast<gulong>(kstrans::label_list(config.labels).size()));
  }
  size_t flood = 0;
  size_t over_work = 0;
  size_t over_work_of = 0;
  if (!kstrans::yolo_translate_imeplement(tensor.floats, config, result, config.use_sigmoid, &flood,
                                          &over_work, &over_work_of)) {
    return kstrans::Step::Failed;
  }
  if (flood > 0) {
    kstrans::warn_once(GST_ELEMENT(self), kstrans::Problem::Flood,
                       std::to_string(flood) + " candidates in one frame: only the " +
                           std::to_string(kstrans::kMaxFrameCandidates) +
                           " of highest prob are suppressed; the threshold lies far below the "
                           "network's scores");
  } else if (over_work > 0) {
    // Boxes that overlap this much would hold the stream for minutes.
    kstrans::warn_once(GST_ELEMENT(self), kstrans::Problem::Overlap,
                       std::to_string(over_work_of) +
                           " candidates in one frame overlap too much to suppress them all: "
                           "only the " +
                           std::to_string(over_work) + " of highest prob are suppressed");
  }
  size_t boxes = 0;
  for (const auto& image : *result.boxes()) boxes += image.size();
  GST_DEBUG_OBJECT(self, "Translated yolo inference result into %lu boxes",
                   static_cast<gulong>(boxes));
  return kstrans::Step::Attach;
}

// Passes the list to the shared driver with this element's own failure texts; the callback copies
// the configuration again for each tensor.
static GstFlowReturn kstrans_yolo_chain_list(GstPad*, GstObject* parent, GstBufferList* list) {
  KstransYolo* self = KSTRANS_YOLO(parent);
  static const kstrans::Messages messages = {"Translate yolo failed",
                                             "Attach yolo inference result failed"};
  // A non-square blob throws from the decoder; chain_list turns it into the
  // translation failure.
  return kstrans::chain_list(GST_ELEMENT(self), GST_CAT_DEFAULT, self->sinkpad, self->srcpad, list,
                             messages,
                             [self](const kstrans::Tensor& tensor, kestrom::ai::Result& result) {
                               return kstrans_yolo_translate(self, tensor, result);
                             });
}

// Releases nothing itself, as dispose can be called repeatedly and property calls may still
// follow; finalize does the freeing.
static void kstrans_yolo_dispose(GObject* object) {
  G_OBJECT_CLASS(kstrans_yolo_parent_class)->dispose(object);
}

static void kstrans_yolo_finalize(GObject* object) {
  KstransYolo* self = KSTRANS_YOLO(object);
  // g_free accepts NULL, so texts that were set to null or not set at all need no test.
  g_free(self->blob_size);
  g_free(self->mask);
  g_free(self->anchor);
  g_free(self->label_file);
  // Destroys the parsed lists and labels that init constructed in place, along with the lock. It
  // comes after the texts and before the parent's finalize.
  kstrans::destroy_config(&self->lock, &self->config);
  G_OBJECT_CLASS(kstrans_yolo_parent_class)->finalize(object);
}

static void kstrans_yolo_class_init(KstransYoloClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->set_property = kstrans_yolo_set_property;
  gobject_class->get_property = kstrans_yolo_get_property;
  gobject_class->dispose = kstrans_yolo_dispose;
  gobject_class->finalize = kstrans_yolo_finalize;

  // One set of flags for the properties defined here, taken from the shared helpers.
  const GParamFlags flags = kstrans::kPropertyFlags;
  kstrans::install_batch_num_property(gobject_class, PROP_BATCH_NUM);
  g_object_class_install_property(
      gobject_class, PROP_CLASS_NUM,
      g_param_spec_int("class_num", "Classs number", "Deep learning model class number", 1, 65535,
                       80, flags));
  // The default is the constant that init also parses, so the text the property advertises is the
  // layout in force at the start; mask and anchor work the same way.
  g_object_class_install_property(
      gobject_class, PROP_BLOB_SIZE,
      g_param_spec_string(
          "blob_size", "Blob size",
          "Inference output blob's output width and height, can using comma to define multiple "
          "output blob's size. for example: '52,26,13' is three output blob's size. You can also "
          "define blob's size by WxH, for example: '26x42,52x68,13x19'",
          kDefaultBlobSize, flags));
  g_object_class_install_property(
      gobject_class, PROP_MASK,
      g_param_spec_string("mask", "Mask", "Yolo mask", kDefaultMask, flags));
  g_object_class_install_property(
      gobject_class, PROP_ANCHOR,
      g_param_spec_string("anchor", "Anchor", "Yolo anchor", kDefaultAnchor, flags));
  // Network input size, starting at 1 so that it cannot be zero.
  g_object_class_install_property(
      gobject_class, PROP_INPUT_WIDTH,
      g_param_spec_int("input_width", "Input width", "Input width of image", 1, 65535, 416, flags));
  g_object_class_install_property(gobject_class, PROP_INPUT_HEIGHT,
                                  g_param_spec_int("input_height", "Input height",
                                                   "Input height of image", 1, 65535, 416, flags));
  g_object_class_install_property(
      gobject_class, PROP_THRESHOLD,
      g_param_spec_float("threshold", "Threshold", "Threshold of inference result", 0.0f, 1.0f,
                         0.8f, flags));
  kstrans::install_label_property(gobject_class, PROP_LABEL);
  // GObject treats underscore and hyphen in property names as equal, so this spelling works like
  // those of the other properties.
  g_object_class_install_property(
      gobject_class, PROP_USE_SIGMOID,
      g_param_spec_boolean("use-sigmoid", "Use Sigmoid",
                           "Whether to use sigmoid function in inference result", FALSE, flags));

  kstrans::class_init(GST_ELEMENT_CLASS(klass), "kstranslator yolo element",
                      "kestrom inference's yolo translator");
}

// Runs while no other thread knows the object, which is why the store functions may be called here
// without the lock.
static void kstrans_yolo_init(KstransYolo* self) {
  kstrans::init_pads(GST_ELEMENT(self), &self->sinkpad, &self->srcpad, kstrans_yolo_chain,
                     kstrans_yolo_chain_list);
  // Must come before the store calls, which assign to the lists inside config and so need them
  // constructed.
  new (&self->config) kstrans::YoloConfig();
  // The store functions free the previous text first, so the pointers have to be null and not
  // leftover values when they run.
  self->blob_size = nullptr;
  self->mask = nullptr;
  self->anchor = nullptr;
  self->label_file = nullptr;
  // Writes the defaults through the same path as the property setter, so text and parsed list
  // agree from the start.
  store_blob_size(self, kDefaultBlobSize);
  store_mask(self, kDefaultMask);
  store_anchor(self, kDefaultAnchor);
  // Ready before init returns, and so before any property call or frame can lock it.
  g_rec_mutex_init(&self->lock);
}

// Rank NONE means that the element has to be named in a pipeline and is not chosen by
// autoplugging.
gboolean kstrans_yolo_plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "kstrans_yolo", GST_RANK_NONE, KSTRANS_TYPE_YOLO);
}
