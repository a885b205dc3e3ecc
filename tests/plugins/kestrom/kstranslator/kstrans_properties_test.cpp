// The properties of the translator elements as gst-inspect-1.0 shows them.
#include <gtest/gtest.h>

#include "gst_test_support.h"

namespace {

// One expected property of one element. The test below walks the rows and makes a fresh element
// for each, so the value read back is the initial one and no row depends on another.
struct PropertyRow {
  const char* element;
  guint id;
  const char* name;
  const char* nick;
  const char* blurb;
  GType type;
  // Both int and float rows share these doubles, which hold the int limits exactly. String rows
  // leave them at 0 and nothing reads them.
  double minimum, maximum, default_value;  // numeric properties only
};

const char* const kLabelBlurb = "Label of deeep learning model";

const PropertyRow rows[] = {
    {"kstrans_classifier", 1, "batch_num", "Batch number", "Deep learning model batch number",
     G_TYPE_INT, 1, 256, 1},
    {"kstrans_classifier", 2, "class_num", "Class number", "Classification number", G_TYPE_INT, 1,
     65535, 1000},
    {"kstrans_classifier", 3, "label", "Label", kLabelBlurb, G_TYPE_STRING, 0, 0, 0},
    {"kstrans_ssd", 1, "batch_num", "Batch number", "Deep learning model batch number", G_TYPE_INT,
     1, 256, 1},
    {"kstrans_ssd", 2, "max_count", "Max count", "SSD result max count", G_TYPE_INT, 1, 65535, 200},
    {"kstrans_ssd", 3, "threshold", "Threshold", "Threshold of inference result", G_TYPE_FLOAT, 0.0,
     1.0, 0.8},
    {"kstrans_ssd", 4, "label", "Label", kLabelBlurb, G_TYPE_STRING, 0, 0, 0},
};

}  // namespace

TEST(Properties, AsTheElementsDeclareThem) {
  for (const PropertyRow& row : rows) {
    SCOPED_TRACE(testing::Message() << row.element << " " << row.name);
    GstElement* element = gst_element_factory_make(row.element, nullptr);
    ASSERT_NE(element, nullptr);
    GParamSpec* pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), row.name);
    ASSERT_NE(pspec, nullptr);
    EXPECT_EQ(pspec->param_id, row.id);
    // The owner must be the element's own type, so a property inherited from a base class would
    // fail here.
    EXPECT_EQ(pspec->owner_type, G_OBJECT_TYPE(element));
    EXPECT_STREQ(g_param_spec_get_nick(pspec), row.nick);
    EXPECT_STREQ(g_param_spec_get_blurb(pspec), row.blurb);
    EXPECT_EQ(pspec->value_type, row.type);
    // The mask ignores further flags; the property only has to be both readable and writable.
    EXPECT_EQ(pspec->flags & G_PARAM_READWRITE, G_PARAM_READWRITE);

    GValue value = G_VALUE_INIT;
    // The GValue has to carry the row's type before the read, and the unset at the end of the loop
    // releases what it holds.
    g_value_init(&value, row.type);
    g_object_get_property(G_OBJECT(element), row.name, &value);
    if (row.type == G_TYPE_INT) {
      GParamSpecInt* range = G_PARAM_SPEC_INT(pspec);
      EXPECT_EQ(range->minimum, row.minimum);
      EXPECT_EQ(range->maximum, row.maximum);
      EXPECT_EQ(range->default_value, row.default_value);
      EXPECT_EQ(g_value_get_int(&value), row.default_value);
    } else if (row.type == G_TYPE_FLOAT) {
      GParamSpecFloat* range = G_PARAM_SPEC_FLOAT(pspec);
      // The row is narrowed to float before comparing, because 0.8 as a double and 0.8f are
      // different numbers and a direct comparison of the threshold default would fail.
      EXPECT_EQ(range->minimum, static_cast<float>(row.minimum));
      EXPECT_EQ(range->maximum, static_cast<float>(row.maximum));
      EXPECT_EQ(range->default_value, static_cast<float>(row.default_value));
      EXPECT_EQ(g_value_get_float(&value), static_cast<float>(row.default_value));
    } else {
      // Declared "" but reads back as no value until a path is set.
      EXPECT_STREQ(G_PARAM_SPEC_STRING(pspec)->default_value, "");
      EXPECT_EQ(g_value_get_string(&value), nullptr);
    }
    g_value_unset(&value);
    gst_object_unref(element);
  }
}
