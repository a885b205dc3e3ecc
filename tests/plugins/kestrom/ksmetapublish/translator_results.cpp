#include "translator_results.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "gstksmeta_read.h"

namespace kstest {

using Json = nlohmann::json;
using kestrom::ai::DetectionBoxResult;
using kestrom::ai::Result;

bool ResultRecorder::watch(GstElement* pipeline, const char* name) {
  GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), name);
  if (element == nullptr) return false;
  GstPad* src = gst_element_get_static_pad(element, "src");
  gst_object_unref(element);
  if (src == nullptr) return false;
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, this, nullptr);
  gst_object_unref(src);
  return true;
}

std::vector<std::vector<Result>> ResultRecorder::frames() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return frames_;
}

GstPadProbeReturn ResultRecorder::on_buffer(GstPad*, GstPadProbeInfo* info, gpointer self) {
  auto* recorder = static_cast<ResultRecorder*>(self);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  std::vector<Result> results;
  for (guint i = 0; i < ks_meta_result_count(buffer); ++i) {
    if (const Result* r = ks_meta_result(buffer, i)) results.push_back(*r);
  }
  std::lock_guard<std::mutex> hold(recorder->mutex_);
  recorder->frames_.push_back(std::move(results));
  return GST_PAD_PROBE_OK;
}

namespace {

// The one parameter structure called `name` of a region, or null.
const Json* param(const Json& roi, const char* name) {
  const Json* found = nullptr;
  for (const Json& p : roi["params"]) {
    if (p["name"] == name) {
      EXPECT_EQ(found, nullptr) << "two \"" << name << "\" parameters";
      found = &p["fields"];
    }
  }
  EXPECT_NE(found, nullptr) << "no \"" << name << "\" parameter in " << roi.dump();
  return found;
}

// Values go through GstStructure doubles and JSON text; both keep a float.
void expect_value(const Json& got, float want, const char* field) {
  ASSERT_TRUE(got.is_number()) << field;
  EXPECT_DOUBLE_EQ(got.get<double>(), static_cast<double>(want)) << field;
}

void expect_detections(const Json& rois, const kestrom::ai::DetectionBoxes& boxes) {
  size_t at = 0;
  for (size_t image = 0; image < boxes.size(); ++image) {
    for (const DetectionBoxResult& b : boxes[image]) {
      ASSERT_LT(at, rois.size()) << "fewer regions than boxes";
      const Json& roi = rois[at++];
      EXPECT_EQ(roi["roi_type"], b.obj_label);
      const Json* d = param(roi, "detection");
      ASSERT_NE(d, nullptr);
      expect_value((*d)["x_min"], b.x1, "x_min");
      expect_value((*d)["y_min"], b.y1, "y_min");
      expect_value((*d)["x_max"], b.x2, "x_max");
      expect_value((*d)["y_max"], b.y2, "y_max");
      expect_value((*d)["confidence"], b.prob, "confidence");
      EXPECT_EQ((*d)["label_id"], b.class_id);
      EXPECT_EQ((*d)["label"], b.obj_label);
      EXPECT_EQ((*d)["obj_id"], b.obj_id);
      EXPECT_EQ((*d)["image"], image);
    }
  }
  EXPECT_EQ(at, rois.size()) << "more regions than boxes";
}

// A person is one region; together the regions hold every keypoint record
// and every limb record of the result, in its order.
void expect_people(const Json& rois, const kestrom::ai::DetectionBoxes& boxes) {
  ASSERT_EQ(boxes.size(), 1u) << "one image";
  std::vector<const DetectionBoxResult*> keypoints, limbs;
  for (const DetectionBoxResult& r : boxes[0]) {
    (r.class_label == "pose" ? limbs : keypoints).push_back(&r);
  }
  size_t k = 0, l = 0;
  for (const Json& roi : rois) {
    EXPECT_EQ(roi["roi_type"], "person");
    const Json* p = param(roi, "keypoints");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((*p)["image"], 0);
    const size_t n = (*p)["index"].size();
    EXPECT_GT(n, 0u);
    for (const char* field : {"name", "x", "y", "score"}) {
      ASSERT_EQ((*p)[field].size(), n) << field;
    }
    for (size_t i = 0; i < n; ++i, ++k) {
      ASSERT_LT(k, keypoints.size()) << "more keypoints than records";
      const DetectionBoxResult& r = *keypoints[k];
      EXPECT_EQ((*p)["index"][i], r.obj_id);
      EXPECT_EQ((*p)["name"][i], r.obj_label);
      expect_value((*p)["x"][i], r.x1, "x");
      expect_value((*p)["y"][i], r.y1, "y");
      expect_value((*p)["score"][i], r.prob, "score");
    }
    for (const Json& q : roi["params"]) {
      if (q["name"] != "limbs") continue;
      const Json& f = q["fields"];
      for (size_t i = 0; i < f["obj_id"].size(); ++i, ++l) {
        ASSERT_LT(l, limbs.size()) << "more limbs than records";
        const DetectionBoxResult& r = *limbs[l];
        EXPECT_EQ(f["obj_id"][i], r.obj_id);
        expect_value(f["x1"][i], r.x1, "x1");
        expect_value(f["y1"][i], r.y1, "y1");
        expect_value(f["x2"][i], r.x2, "x2");
        expect_value(f["y2"][i], r.y2, "y2");
        expect_value(f["score"][i], r.prob, "score");
      }
    }
  }
  EXPECT_EQ(k, keypoints.size()) << "keypoints missing";
  EXPECT_EQ(l, limbs.size()) << "limbs missing";
}

void expect_classifications(const Json& rois, const kestrom::ai::Classifications& images) {
  ASSERT_EQ(rois.size(), images.size());
  for (size_t image = 0; image < images.size(); ++image) {
    const kestrom::ai::ClassificationResult& c = images[image];
    EXPECT_EQ(rois[image]["roi_type"], c.label);
    const Json* p = param(rois[image], "classification");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((*p)["label"], c.label);
    EXPECT_EQ((*p)["label_id"], c.index);
    expect_value((*p)["confidence"], c.prob, "confidence");
    EXPECT_EQ((*p)["image"], image);
  }
}

// The class map comes as base64 of 32-bit class numbers, row after row.
void expect_maps(const Json& rois, const kestrom::ai::Segments& maps) {
  ASSERT_EQ(rois.size(), maps.size());
  for (size_t image = 0; image < maps.size(); ++image) {
    const auto& rows = maps[image];
    ASSERT_FALSE(rows.empty());
    const size_t width = rows[0].size();
    EXPECT_EQ(rois[image]["roi_type"], "segmentation");
    const Json* p = param(rois[image], "segmentation");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((*p)["width"], width);
    EXPECT_EQ((*p)["height"], rows.size());
    EXPECT_EQ((*p)["image"], image);
    const Json& bytes = (*p)["class_ids"];
    ASSERT_TRUE(bytes["base64"].is_string()) << bytes.dump();
    gsize size = 0;
    guchar* decoded = g_base64_decode(bytes["base64"].get<std::string>().c_str(), &size);
    EXPECT_EQ(bytes["size"], size);
    std::vector<int32_t> cells(size / sizeof(int32_t));
    if (size > 0) std::memcpy(cells.data(), decoded, cells.size() * sizeof(int32_t));
    g_free(decoded);
    ASSERT_EQ(size, width * rows.size() * sizeof(int32_t));
    std::map<int32_t, std::string> labels;
    size_t differ = 0;
    for (size_t y = 0; y < rows.size(); ++y) {
      ASSERT_EQ(rows[y].size(), width);
      for (size_t x = 0; x < width; ++x) {
        differ += cells[y * width + x] != rows[y][x].class_id;
        labels.emplace(rows[y][x].class_id, rows[y][x].label);
      }
    }
    EXPECT_EQ(differ, 0u) << "cells of another class than the map's";
    Json ids = Json::array(), texts = Json::array();
    for (const auto& [id, label] : labels) {
      ids.push_back(id);
      texts.push_back(label);
    }
    EXPECT_EQ((*p)["label_ids"], ids);
    EXPECT_EQ((*p)["labels"], texts);
  }
}

}  // namespace

void expect_rois_match(const Json& rois, const Result& result) {
  ASSERT_TRUE(rois.is_array());
  if (const auto* boxes = result.boxes()) {
    bool pose = false;
    for (const auto& image : *boxes) {
      if (!image.empty()) pose = image.front().meta == "pose";
    }
    pose ? expect_people(rois, *boxes) : expect_detections(rois, *boxes);
  } else if (const auto* images = result.classifications()) {
    expect_classifications(rois, *images);
  } else if (const auto* maps = result.segments()) {
    expect_maps(rois, *maps);
  } else {
    ADD_FAILURE() << "a result without payload";
  }
}

}  // namespace kstest
