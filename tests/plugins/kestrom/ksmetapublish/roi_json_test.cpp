// The frame document: every field type a parameter structure may hold, and
// every region of interest with its parameters.
#include "roi_json.h"

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "broker_address.h"

namespace {

using kspublish::Json;

struct ValueCase {
  const char* name;
  const char* structure;  // one field "v", in GStreamer's text form
  const char* expected;   // JSON of the field
};

TEST(MetaPublishJson, FieldValuesBecomeJson) {
  const ValueCase cases[] = {
      {"int", "s, v=(int)-7", "-7"},
      {"uint", "s, v=(uint)4000000000", "4000000000"},
      {"int64", "s, v=(gint64)-9000000000", "-9000000000"},
      {"uint64", "s, v=(guint64)18446744073709551615", "18446744073709551615"},
      {"double", "s, v=(double)0.25", "0.25"},
      {"float", "s, v=(float)0.5", "0.5"},
      {"boolean", "s, v=(boolean)true", "true"},
      {"string", "s, v=(string)\"a \\\"b\\\"\"", "\"a \\\"b\\\"\""},
      {"array", "s, v=(int)<1, 2, 3>", "[1,2,3]"},
      {"list", "s, v=(string){ a, b }", "[\"a\",\"b\"]"},
      {"nested array", "s, v=<<(int)1, (int)2>, <(int)3>>", "[[1,2],[3]]"},
      {"structure", "s, v=(structure)\"t\\,\\ k\\=\\(int\\)1\\;\"",
       "{\"name\":\"t\",\"fields\":{\"k\":1}}"},
      {"fraction", "s, v=(fraction)30/1", "\"30/1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GstStructure* s = gst_structure_from_string(c.structure, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(kspublish::value_json(gst_structure_get_value(s, "v")), Json::parse(c.expected));
    gst_structure_free(s);
  }
}

TEST(MetaPublishJson, ValuesTextCannotCarryBecomeSafe) {
  GstStructure* s = gst_structure_new_empty("s");
  gst_structure_set(s, "nan", G_TYPE_DOUBLE, std::numeric_limits<double>::quiet_NaN(), "inf",
                    G_TYPE_FLOAT, std::numeric_limits<float>::infinity(), "none", G_TYPE_STRING,
                    nullptr, nullptr);
  // Structures refuse such text; a value of one's own may carry it.
  GValue bad = G_VALUE_INIT;
  g_value_init(&bad, G_TYPE_STRING);
  g_value_set_string(&bad, "ok\xff\xfe");
  EXPECT_EQ(kspublish::value_json(&bad), "ok\xEF\xBF\xBD\xEF\xBF\xBD");
  g_value_unset(&bad);
  const guint8 bytes[] = {0, 1, 2, 253, 254, 255};
  GBytes* b = g_bytes_new(bytes, sizeof bytes);
  gst_structure_set(s, "map", G_TYPE_BYTES, b, nullptr);
  g_bytes_unref(b);
  GstBuffer* buffer = gst_buffer_new_wrapped(g_memdup(bytes, 3), 3);
  gst_structure_set(s, "buf", GST_TYPE_BUFFER, buffer, nullptr);
  gst_buffer_unref(buffer);

  const Json j = kspublish::structure_json(s);
  EXPECT_EQ(j["name"], "s");
  EXPECT_TRUE(j["fields"]["nan"].is_null());
  EXPECT_TRUE(j["fields"]["inf"].is_null());
  EXPECT_TRUE(j["fields"]["none"].is_null());
  EXPECT_EQ(j["fields"]["map"], Json::parse(R"({"size":6,"base64":"AAEC/f7/"})"));
  EXPECT_EQ(j["fields"]["buf"], Json::parse(R"({"size":3,"base64":"AAEC"})"));
  // Text that any JSON reader takes.
  EXPECT_TRUE(Json::accept(j.dump()));
  gst_structure_free(s);
}

TEST(MetaPublishJson, DocumentListsEveryRegionWithItsParameters) {
  GstBuffer* buffer = gst_buffer_new();
  GST_BUFFER_PTS(buffer) = 66666666;
  GstVideoRegionOfInterestMeta* person =
      gst_buffer_add_video_region_of_interest_meta(buffer, "person", 64, 96, 128, 192);
  gst_video_region_of_interest_meta_add_param(
      person, gst_structure_new("detection", "x_min", G_TYPE_DOUBLE, 0.1, "y_min", G_TYPE_DOUBLE,
                                0.2, "x_max", G_TYPE_DOUBLE, 0.3, "y_max", G_TYPE_DOUBLE, 0.6,
                                "confidence", G_TYPE_DOUBLE, 0.875, "label_id", G_TYPE_INT, 0,
                                "label", G_TYPE_STRING, "person", nullptr));
  gst_video_region_of_interest_meta_add_param(
      person, gst_structure_new("classification", "label", G_TYPE_STRING, "adult", "label_id",
                                G_TYPE_INT, 3, "confidence", G_TYPE_DOUBLE, 0.5, nullptr));
  GstVideoRegionOfInterestMeta* face =
      gst_buffer_add_video_region_of_interest_meta(buffer, "face", 70, 100, 20, 20);
  person->id = 0;
  person->parent_id = -1;
  face->id = 1;
  face->parent_id = person->id;

  size_t rois = 99;
  const Json doc = Json::parse(kspublish::frame_document(7, "cam0", buffer, &rois));
  EXPECT_EQ(rois, 2u);
  const Json expected =
      Json::parse(R"({"frame":7,"pts":66666666,"source":"cam0","rois":[
    {"id":)" + std::to_string(person->id) +
                  R"(,"parent_id":-1,"roi_type":"person",
     "x":64,"y":96,"w":128,"h":192,"params":[
       {"name":"detection","fields":{"x_min":0.1,"y_min":0.2,"x_max":0.3,"y_max":0.6,
        "confidence":0.875,"label_id":0,"label":"person"}},
       {"name":"classification","fields":{"label":"adult","label_id":3,"confidence":0.5}}]},
    {"id":)" + std::to_string(face->id) +
                  R"(,"parent_id":)" + std::to_string(person->id) + R"(,"roi_type":"face",
     "x":70,"y":100,"w":20,"h":20,"params":[]}]})");
  EXPECT_EQ(doc, expected);
  // Keys in the documented order.
  EXPECT_EQ(doc.dump().substr(0, 28), R"({"frame":7,"pts":66666666,"s)");
  gst_buffer_unref(buffer);

  GstBuffer* empty = gst_buffer_new();
  EXPECT_EQ(Json::parse(kspublish::frame_document(0, "", empty, &rois)),
            Json::parse(R"({"frame":0,"pts":null,"source":"","rois":[]})"));
  EXPECT_EQ(rois, 0u);
  gst_buffer_unref(empty);
}

struct AddressCase {
  const char* text;
  bool ok;
  const char* host;
  int port;
};

TEST(MetaPublishJson, BrokerAddressesParseOrAreRefused) {
  const AddressCase cases[] = {
      {"localhost:1883", true, "localhost", 1883},
      {"broker.example", true, "broker.example", 1883},
      {"10.0.0.2:65535", true, "10.0.0.2", 65535},
      {"[::1]:8883", true, "::1", 8883},
      {"[fe80::1]", true, "fe80::1", 1883},
      {"", false, "", 0},
      {":1883", false, "", 0},
      {"host:", false, "", 0},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:12x", false, "", 0},
      {"host:-1", false, "", 0},
      {"::1:1883", false, "", 0},
      {"[::1", false, "", 0},
      {"[::1]x", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    kspublish::BrokerAddress a;
    std::string error;
    ASSERT_EQ(kspublish::parse_broker_address(c.text, &a, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(a.host, c.host);
      EXPECT_EQ(a.port, c.port);
    } else {
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
  }
}

}  // namespace
