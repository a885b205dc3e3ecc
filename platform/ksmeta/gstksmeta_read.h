// Read-back side of the inference metadata, for downstream elements and tests.
#pragma once

#include <gst/gst.h>

#include "gstksmeta.h"

// API type of the metadata; usable with gst_buffer_get_meta() and friends.
KSMETA_API GType ks_inference_meta_api_get_type(void);

// Number of results attached to `buffer` (0 for NULL).
KSMETA_API guint ks_meta_result_count(GstBuffer* buffer);

// The result attached `index`-th, or nullptr when out of range. It stays valid
// while the buffer keeps its metadata and must not be modified.
KSMETA_API const kestrom::ai::Result* ks_meta_result(GstBuffer* buffer, guint index);

// Name of the element that owned the pad given when result `index` was
// attached: "" when the pad had no parent, nullptr when out of range.
KSMETA_API const char* ks_meta_result_element(GstBuffer* buffer, guint index);
