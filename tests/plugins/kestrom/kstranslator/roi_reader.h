/* A consumer of region-of-interest metas that knows nothing of this project:
 * a pad probe that reads them through GstVideo's public API alone, as any
 * element or application may. */
#ifndef ROI_READER_H
#define ROI_READER_H

#include <gst/gst.h>

G_BEGIN_DECLS

typedef struct {
  gint id;
  gint parent_id;
  gchar* roi_type;
  guint x, y, w, h;
  GstStructure* param; /* the first parameter, copied; NULL when none */
  gchar* param_names;  /* every parameter's name, in order, joined by ',' */
} RoiSeen;

typedef struct RoiReader RoiReader;

/* Records the ROI metas of every buffer that passes `pad`, in the order
 * the buffer's meta iteration gives them. Readers share one lock, so that
 * the thread sanitizer sees buffers handed on from one reader's pad to a
 * later one's. */
RoiReader* roi_reader_new(GstPad* pad);
void roi_reader_free(RoiReader* reader);

guint roi_reader_frames(RoiReader* reader);
guint roi_reader_count(RoiReader* reader, guint frame);
/* Valid until the reader is freed. */
const RoiSeen* roi_reader_get(RoiReader* reader, guint frame, guint index);

G_END_DECLS

#endif
