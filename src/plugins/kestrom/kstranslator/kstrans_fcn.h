/*
 * Declares the FCN translator's GObject type and its registration function, both exported with C
 * linkage.
 */
#pragma once

#include <gst/gst.h>

#include "kstrans_export.h"

G_BEGIN_DECLS

#define KSTRANS_TYPE_FCN (kstrans_fcn_get_type())
KSTRANS_API GType kstrans_fcn_get_type(void);
G_DECLARE_FINAL_TYPE(KstransFCN, kstrans_fcn, KSTRANS, FCN, GstElement)
KSTRANS_API gboolean kstrans_fcn_plugin_init(GstPlugin* plugin);

G_END_DECLS
