#include "roi_reader.h"

#include <gst/video/gstvideometa.h>
#include <pthread.h>

/* One POSIX lock for every reader, not a GMutex: the thread sanitizer sees
 * it, so a reader before a queue and one after it hand the metas over
 * visibly. */
static pthread_mutex_t readers_lock = PTHREAD_MUTEX_INITIALIZER;

struct RoiReader {
  GstPad* pad;
  gulong probe;
  GPtrArray* frames; /* of GPtrArray of RoiSeen */
};

static void roi_seen_free(gpointer data) {
  RoiSeen* seen = data;
  g_free(seen->roi_type);
  if (seen->param != NULL) gst_structure_free(seen->param);
  g_free(seen->param_names);
  g_free(seen);
}

static RoiSeen* roi_seen_of(GstVideoRegionOfInterestMeta* meta) {
  RoiSeen* seen = g_new0(RoiSeen, 1);
  GString* names = g_string_new(NULL);
  GList* p;

  seen->id = meta->id;
  seen->parent_id = meta->parent_id;
  seen->roi_type = g_strdup(g_quark_to_string(meta->roi_type));
  seen->x = meta->x;
  seen->y = meta->y;
  seen->w = meta->w;
  seen->h = meta->h;
  for (p = meta->params; p != NULL; p = p->next) {
    if (names->len > 0) g_string_append_c(names, ',');
    g_string_append(names, gst_structure_get_name(p->data));
  }
  if (meta->params != NULL) seen->param = gst_structure_copy(meta->params->data);
  seen->param_names = g_string_free(names, FALSE);
  return seen;
}

static GstPadProbeReturn on_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  RoiReader* reader = data;
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GPtrArray* frame = g_ptr_array_new_with_free_func(roi_seen_free);
  gpointer state = NULL;
  GstMeta* meta;

  (void)pad;
  pthread_mutex_lock(&readers_lock);
  while ((meta = gst_buffer_iterate_meta_filtered(
              buffer, &state, GST_VIDEO_REGION_OF_INTEREST_META_API_TYPE)) != NULL)
    g_ptr_array_add(frame, roi_seen_of((GstVideoRegionOfInterestMeta*)meta));
  g_ptr_array_add(reader->frames, frame);
  pthread_mutex_unlock(&readers_lock);
  return GST_PAD_PROBE_OK;
}

RoiReader* roi_reader_new(GstPad* pad) {
  RoiReader* reader = g_new0(RoiReader, 1);
  reader->frames = g_ptr_array_new_with_free_func((GDestroyNotify)g_ptr_array_unref);
  reader->pad = gst_object_ref(pad);
  reader->probe = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, reader, NULL);
  return reader;
}

void roi_reader_free(RoiReader* reader) {
  gst_pad_remove_probe(reader->pad, reader->probe);
  gst_object_unref(reader->pad);
  g_ptr_array_unref(reader->frames);
  g_free(reader);
}

guint roi_reader_frames(RoiReader* reader) {
  guint n;
  pthread_mutex_lock(&readers_lock);
  n = reader->frames->len;
  pthread_mutex_unlock(&readers_lock);
  return n;
}

guint roi_reader_count(RoiReader* reader, guint frame) {
  guint n = 0;
  pthread_mutex_lock(&readers_lock);
  if (frame < reader->frames->len) n = ((GPtrArray*)g_ptr_array_index(reader->frames, frame))->len;
  pthread_mutex_unlock(&readers_lock);
  return n;
}

const RoiSeen* roi_reader_get(RoiReader* reader, guint frame, guint index) {
  const RoiSeen* seen = NULL;
  pthread_mutex_lock(&readers_lock);
  if (frame < reader->frames->len) {
    GPtrArray* rois = g_ptr_array_index(reader->frames, frame);
    if (index < rois->len) seen = g_ptr_array_index(rois, index);
  }
  pthread_mutex_unlock(&readers_lock);
  return seen;
}
