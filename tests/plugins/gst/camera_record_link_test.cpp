// A program linked against one camera plugin calls the layer directly: the
// record it reaches through ks_camera_record() is the one the element uses.
#include <gtest/gtest.h>

#include "flircamsrc.h"
#include "gst_ksl_common.h"

TEST(LinkedProgram, SeesTheRecordTheElementUses) {
  gst_plugin_flircamsrc_register();
  GstElement* camera = gst_element_factory_make("flircamsrc", nullptr);
  ASSERT_NE(camera, nullptr);
  g_object_set(camera, "camera", 3, "num-buffers", 7, nullptr);
  KsCamerasrc* record = ks_camera_record();
  EXPECT_EQ(record->camera_id, 3);
  EXPECT_EQ(record->num_buffers, 7);
  record->num_buffers = 5;
  gint64 limit = 0;
  g_object_get(camera, "num-buffers", &limit, nullptr);
  EXPECT_EQ(limit, 5);
  gst_object_unref(camera);
}
