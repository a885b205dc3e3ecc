#include "gstksmeta.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "gstksmeta_read.h"

namespace {

struct Entry {
  std::string element;
  // Immutable once attached, so buffer copies share it instead of copying
  // whole segmentation maps again.
  std::shared_ptr<const kestrom::ai::Result> result;
};

// One meta per buffer holds every result in attach order (GStreamer prepends
// metas, so separate metas would come back reversed).
struct KsInferenceMeta {
  GstMeta meta;
  std::vector<Entry>* entries;
};

const GstMetaInfo* ks_inference_meta_get_info();

gboolean meta_init(GstMeta* meta, gpointer, GstBuffer*) {
  reinterpret_cast<KsInferenceMeta*>(meta)->entries = new (std::nothrow) std::vector<Entry>();
  return reinterpret_cast<KsInferenceMeta*>(meta)->entries != nullptr;
}

void meta_free(GstMeta* meta, GstBuffer*) {
  auto* m = reinterpret_cast<KsInferenceMeta*>(meta);
  delete m->entries;
  m->entries = nullptr;
}

KsInferenceMeta* find_meta(GstBuffer* buffer) {
  return reinterpret_cast<KsInferenceMeta*>(
      gst_buffer_get_meta(buffer, ks_inference_meta_api_get_type()));
}

KsInferenceMeta* find_or_add_meta(GstBuffer* buffer) {
  KsInferenceMeta* m = find_meta(buffer);
  if (m == nullptr) {
    m = reinterpret_cast<KsInferenceMeta*>(
        gst_buffer_add_meta(buffer, ks_inference_meta_get_info(), nullptr));
  }
  return m;
}

// Results describe the whole frame in fractions of its size, so they stay
// valid through copies and through scaling alike.
gboolean meta_transform(GstBuffer* dest, GstMeta* meta, GstBuffer*, GQuark, gpointer) {
  auto* src = reinterpret_cast<KsInferenceMeta*>(meta);
  KsInferenceMeta* dst = find_or_add_meta(dest);
  if (dst == nullptr) return FALSE;
  try {
    dst->entries->insert(dst->entries->end(), src->entries->begin(), src->entries->end());
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

const GstMetaInfo* ks_inference_meta_get_info() {
  static const GstMetaInfo* info = nullptr;
  if (g_once_init_enter(&info)) {
    const GstMetaInfo* registered = gst_meta_register(
        ks_inference_meta_api_get_type(), "KsInferenceMeta", sizeof(KsInferenceMeta), meta_init,
        meta_free, meta_transform);
    g_once_init_leave(&info, registered);
  }
  return info;
}

const Entry* entry_at(GstBuffer* buffer, guint index) {
  if (buffer == nullptr) return nullptr;
  KsInferenceMeta* m = find_meta(buffer);
  if (m == nullptr || index >= m->entries->size()) return nullptr;
  return &(*m->entries)[index];
}

}  // namespace

GType ks_inference_meta_api_get_type(void) {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    static const gchar* tags[] = {nullptr};
    GType t = gst_meta_api_type_register("KsInferenceMetaAPI", tags);
    g_once_init_leave(&type, t);
  }
  return type;
}

int32_t attach_inference_result(GstBuffer* buffer, GstPad* pad, const kestrom::ai::Result& result,
                                const std::map<int, int>& /*options*/) {
  if (buffer == nullptr || !gst_buffer_is_writable(buffer) || !result.has_payload()) return 0;
  try {
    Entry entry;
    if (pad != nullptr) {
      GstObject* parent = gst_pad_get_parent(pad);
      if (parent != nullptr) {
        gchar* name = gst_object_get_name(parent);
        entry.element = name ? name : "";
        g_free(name);
        gst_object_unref(parent);
      }
    }
    entry.result = std::make_shared<const kestrom::ai::Result>(result);
    KsInferenceMeta* m = find_or_add_meta(buffer);
    if (m == nullptr) return 0;
    m->entries->push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

guint ks_meta_result_count(GstBuffer* buffer) {
  if (buffer == nullptr) return 0;
  KsInferenceMeta* m = find_meta(buffer);
  return m == nullptr ? 0 : static_cast<guint>(m->entries->size());
}

const kestrom::ai::Result* ks_meta_result(GstBuffer* buffer, guint index) {
  const Entry* e = entry_at(buffer, index);
  return e == nullptr ? nullptr : e->result.get();
}

const char* ks_meta_result_element(GstBuffer* buffer, guint index) {
  const Entry* e = entry_at(buffer, index);
  return e == nullptr ? nullptr : e->element.c_str();
}
