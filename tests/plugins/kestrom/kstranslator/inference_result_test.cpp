/*
 * Checks the two carriers around the decoders: a Result that holds one kind of payload at a time,
 * and the typed options read through info_float and info_int. Filling a Result with another kind
 * replaces the earlier payload and sets the matching type.
 */
#include "inference_result.h"

#include <gtest/gtest.h>

using namespace kestrom::ai;

TEST(Result, FillingDiscardsWhatWasHeld) {
  Result r;
  EXPECT_FALSE(r.has_payload());
  EXPECT_EQ(r.classifications(), nullptr);

  r.make_classifications().resize(4);
  ASSERT_TRUE(r.has_payload());
  EXPECT_EQ(static_cast<int32_t>(r.type), 1);
  EXPECT_EQ(r.classifications()->size(), 4u);
  EXPECT_EQ(r.boxes(), nullptr);

  r.make_boxes().resize(2);
  EXPECT_EQ(static_cast<int32_t>(r.type), 2);
  EXPECT_EQ(r.classifications(), nullptr);
  ASSERT_EQ(r.boxes()->size(), 2u);
  // Resizing to two images creates two lists without boxes.
  EXPECT_TRUE((*r.boxes())[0].empty());

  r.make_segments();
  EXPECT_EQ(static_cast<int32_t>(r.type), 3);
  EXPECT_TRUE(r.segments()->empty());

  // The accessors check the type against the payload, so a mismatch reads as nothing held instead
  // of as the wrong kind.
  r.type = ResultType::Classification;  // kind and payload disagree
  EXPECT_FALSE(r.has_payload());
  EXPECT_EQ(r.classifications(), nullptr);
}

TEST(TranslateInfo, ReadersTakeTheirAlternativeOrTheFallback) {
  TranslateInfo info;
  info["threshold"] = TranslateElem(0.7f);
  info["cls_num"] = TranslateElem(int32_t{5});
  info["name"] = TranslateElem("text");

  EXPECT_EQ(info["threshold"].type, TranslateElemType::Float);
  EXPECT_EQ(info["name"].type, TranslateElemType::String);
  EXPECT_FLOAT_EQ(info_float(info, "threshold", 0.5f), 0.7f);
  EXPECT_EQ(info_int(info, "cls_num", 1), 5);
  // An absent key gives the caller's fallback.
  EXPECT_EQ(info_int(info, "maxCount", 200), 200);
  EXPECT_FLOAT_EQ(info_float(TranslateInfo(), "threshold", 0.5f), 0.5f);
  // Reading another alternative than the one stored gives zero, never garbage.
  EXPECT_EQ(info_int(info, "threshold", 9), 0);
  // Keys are ordered byte-wise.
  EXPECT_EQ(info.begin()->first, "cls_num");
}
