/*
 * Declares the classification translator's GType and a function that registers this one element
 * with a given plugin.
 */
#pragma once

#include <gst/gst.h>

#include "kstrans_export.h"

G_BEGIN_DECLS

#define KSTRANS_TYPE_CLASSIFIER (kstrans_classifier_get_type())
KSTRANS_API GType kstrans_classifier_get_type(void);
G_DECLARE_FINAL_TYPE(KstransClassifier, kstrans_classifier, KSTRANS, CLASSIFIER, GstElement)
KSTRANS_API gboolean kstrans_classifier_plugin_init(GstPlugin* plugin);

G_END_DECLS
