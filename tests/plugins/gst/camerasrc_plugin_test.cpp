// The installed form of both plugins, loaded by GStreamer from the plugin
// folder with their placeholder backends: what gst-inspect-1.0 shows, the
// error a user sees without a camera SDK, and two plugins side by side.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "camerasrc_test_support.h"
#include "gst_ksl_common.h"
#include "gst_test_support.h"

namespace {

// Checks the plugins from outside, through the GObject and GStreamer registries and through the
// symbols their libraries export. One table holds the expected declaration of each property, with
// two-entry columns for what may differ between the elements; the same 0 and 1 index runs through
// the element names and camera types. The inspection tests compare declarations, texts and
// metadata with such tables, and separately compare the values a new element returns. The
// remaining tests start elements and use plugin_symbol to look into each library's own record and
// backend table.
struct PropertyRow {
  guint id;
  const char* name;
  const char* nick[2];  // flircamsrc, hikcamsrc
  GType type;
  // Shared by both elements, unlike the maximum. Bounds are kept as double so that one column
  // serves int, int64 and double properties; the values used here are exact in that type.
  double minimum;
  double maximum[2];
  // Compared with the text that serialized() makes of the default, so numbers, booleans and
  // strings fit one column.
  const char* declared_default[2];
};

// Ids run from 1 to 23 and are compared with the ids the classes registered, so a new property
// needs its own number here. Rows for strings and booleans carry 0 as both bounds, matching what
// range_of returns for types without a range. Real differences between the elements sit in the
// pairs: exposure goes up to 30000000 for flircamsrc and 2500000 for hikcamsrc, binning defaults
// to 1 and 0, continuous to false and true, and autogain to "Off" and "off".
const PropertyRow properties[] = {
    {1, "haldebug", {"hal debug", "hal debug"}, G_TYPE_INT, 0, {10, 10}, {"0", "0"}},
    {2, "width", {"width of image", "width of image"}, G_TYPE_INT64, 0, {10000, 10000}, {"0", "0"}},
    {3,
     "height",
     {"height of image", "height of image"},
     G_TYPE_INT64,
     0,
     {10000, 10000},
     {"0", "0"}},
    {4,
     "num-buffers",
     {"number of buffers to capture", "number of buffers"},
     G_TYPE_INT64,
     -1,
     {1000000, 1000000},
     {"-1", "-1"}},
    {5,
     "pixel-format",
     {"camera pixel format", "camera pixel format"},
     G_TYPE_STRING,
     0,
     {0, 0},
     {"NULL", "NULL"}},
    {6, "camera", {"camera number", "camera number"}, G_TYPE_INT, 0, {10000, 10000}, {"0", "0"}},
    {7,
     "flipx",
     {"flip horizontally", "flip horizontally"},
     G_TYPE_BOOLEAN,
     0,
     {0, 0},
     {"false", "false"}},
    {8,
     "flipy",
     {"flip vertically", "flip vertically"},
     G_TYPE_BOOLEAN,
     0,
     {0, 0},
     {"false", "false"}},
    {9,
     "offsetx",
     {"horizontal offset", "horizontal offset"},
     G_TYPE_INT64,
     0,
     {10000, 10000},
     {"0", "0"}},
    {10,
     "offsety",
     {"vertical offset", "vertical offset"},
     G_TYPE_INT64,
     0,
     {10000, 10000},
     {"0", "0"}},
    {11,
     "fps",
     {"frames per second", "frames per second"},
     G_TYPE_DOUBLE,
     0,
     {1000, 1000},
     {"0", "0"}},
    {12, "setfps", {"fps enable", "fps enable"}, G_TYPE_BOOLEAN, 0, {0, 0}, {"false", "false"}},
    {13,
     "blacklevel",
     {"black level", "black level"},
     G_TYPE_DOUBLE,
     0,
     {10000, 10000},
     {"0", "0"}},
    {14, "gain", {"camera gain", "camera gain"}, G_TYPE_DOUBLE, 0, {10000, 10000}, {"0", "0"}},
    {15, "autogain", {"Auto gain", "Auto gain"}, G_TYPE_STRING, 0, {0, 0}, {"Off", "off"}},
    {16, "gamma", {"gamma level", "gamma level"}, G_TYPE_DOUBLE, 0, {10000, 10000}, {"1", "1"}},
    {17,
     "binningh",
     {"binning horizontal", "binning horizontal"},
     G_TYPE_INT,
     0,
     {10000, 10000},
     {"1", "0"}},
    {18,
     "binningv",
     {"binning vertical", "binning vertical"},
     G_TYPE_INT,
     0,
     {10000, 10000},
     {"1", "0"}},
    {19,
     "continuous",
     {"continuous mode", "continuous mode"},
     G_TYPE_BOOLEAN,
     0,
     {0, 0},
     {"false", "true"}},
    {20, "exposure", {"exposure", "exposure"}, G_TYPE_DOUBLE, 0, {30000000, 2500000}, {"0", "0"}},
    {21,
     "autoexposure",
     {"Auto exposure", "Auto exposure"},
     G_TYPE_STRING,
     0,
     {0, 0},
     {"Once", "Once"}},
    {22,
     "triggersource",
     {"trigger source", "trigger source"},
     G_TYPE_STRING,
     0,
     {0, 0},
     {"Software", "Software"}},
    {23,
     "triggerselector",
     {"trigger selector", "trigger selector"},
     G_TYPE_STRING,
     0,
     {0, 0},
     {"FrameBurstStart", "FrameBurstStart"}},
};

// The order is fixed: position 0 selects the first entry and position 1 the second in the pairs of
// PropertyRow, and the camera types in the start test follow it too.
const char* const elements[2] = {"flircamsrc", "hikcamsrc"};

// Strings are returned as they are, because gst_value_serialize may add quotes and escapes. A null
// string becomes "(null)", which keeps it apart from the literal text "NULL" that the table
// expects as the declared default of pixel-format. Other types go through GStreamer's serializer,
// whose result has to be freed.
std::string serialized(const GValue* value) {
  if (G_VALUE_HOLDS_STRING(value)) {
    const char* text = g_value_get_string(value);
    return text != nullptr ? text : "(null)";
  }
  gchar* text = gst_value_serialize(value);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

// Reads the bounds from the param spec's concrete type, since GParamSpec itself has none. Types
// other than int, int64 and double give 0 and 0, so the test can compare ranges without treating
// strings and booleans separately.
void range_of(GParamSpec* spec, double* minimum, double* maximum) {
  if (G_IS_PARAM_SPEC_INT(spec)) {
    *minimum = G_PARAM_SPEC_INT(spec)->minimum;
    *maximum = G_PARAM_SPEC_INT(spec)->maximum;
  } else if (G_IS_PARAM_SPEC_INT64(spec)) {
    *minimum = static_cast<double>(G_PARAM_SPEC_INT64(spec)->minimum);
    *maximum = static_cast<double>(G_PARAM_SPEC_INT64(spec)->maximum);
  } else if (G_IS_PARAM_SPEC_DOUBLE(spec)) {
    *minimum = G_PARAM_SPEC_DOUBLE(spec)->minimum;
    *maximum = G_PARAM_SPEC_DOUBLE(spec)->maximum;
  } else {
    *minimum = *maximum = 0;
  }
}

TEST(Inspect, PropertiesAreDeclaredAsSpecifiedPerElement) {
  for (int e = 0; e < 2; ++e) {
    GstElement* element = gst_element_factory_make(elements[e], nullptr);
    ASSERT_NE(element, nullptr) << elements[e];
    GObjectClass* klass = G_OBJECT_GET_CLASS(element);
    for (const PropertyRow& row : properties) {
      SCOPED_TRACE(std::string(elements[e]) + " " + row.name);
      GParamSpec* spec = g_object_class_find_property(klass, row.name);
      ASSERT_NE(spec, nullptr);
      // The property must be installed by the element's own class. g_object_class_find_property
      // also finds inherited ones, and GstBaseSrc, for one, has a num-buffers of its own with type
      // int.
      EXPECT_EQ(spec->owner_type, G_OBJECT_TYPE(element));
      EXPECT_EQ(spec->param_id, row.id);
      EXPECT_STREQ(g_param_spec_get_nick(spec), row.nick[e]);
      // The exact integer width matters to callers, because g_object_set and g_object_get take
      // variable arguments: an int64 property needs a 64-bit value or a pointer to one.
      EXPECT_EQ(G_PARAM_SPEC_VALUE_TYPE(spec), row.type);
      const GParamFlags wanted =
          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
      // Masks the flags first, so further flags on the property are allowed as long as it can be
      // read and written and its strings are static.
      EXPECT_EQ(spec->flags & wanted, wanted);
      // A rough lower limit on length: the shortest text, "set hal debug log level", has 23
      // characters. The exact wording is compared in the next test.
      EXPECT_GT(std::string(g_param_spec_get_blurb(spec)).size(), 20u);
      double minimum = 0;
      double maximum = 0;
      range_of(spec, &minimum, &maximum);
      EXPECT_EQ(minimum, row.minimum);
      EXPECT_EQ(maximum, row.maximum[e]);
      EXPECT_EQ(serialized(g_param_spec_get_default_value(spec)), row.declared_default[e]);
    }
    gst_object_unref(element);
  }
}

// Every blurb, word for word: gst-inspect-1.0 shows them to the user.
TEST(Inspect, EveryBlurbIsAsDocumented) {
  struct Row {
    const char* element;
    const char* property;
    const char* blurb;
  };
  // Adjacent literals are joined without a line break, so the breaks here do not matter, but
  // spacing, capitals and punctuation do. The two elements word many blurbs differently, hence one
  // row for each element and property; a change to a plugin's text has to be made here as well.
  const Row rows[] = {
      {"flircamsrc", "haldebug", "set hal debug log level"},
      {"hikcamsrc", "haldebug", "set hal debug log level"},
      {"flircamsrc", "width",
       "Sets the image width. Maximum value supported depends on camera. If an unsupported "
       "value is passed plugin will continue with the current value stored in camera."},
      {"hikcamsrc", "width",
       "Sets the image width. Maximum width can vary based on camera. If the value provided "
       "is out of range, plugin will set it to minimum/maximum width supported by the "
       "camera."},
      {"flircamsrc", "height",
       "Sets the image height. Maximum height supported depends on camera. If an "
       "unsupported value is passed plugin will continue with the current value stored in "
       "camera."},
      {"hikcamsrc", "height",
       "Sets the image height. Maximum height can vary based on camera. If the value "
       "provided is out of range, plugin will set it to minimum/maximum height supported by "
       "the camera."},
      {"flircamsrc", "num-buffers",
       "This property is used to specify number of frames to be dumped. If plugin is "
       "launched without specifying this property, continuous streaming will happen. If "
       "num-buffers property is set, plugin will terminate after fetching specified number "
       "of frames"},
      {"hikcamsrc", "num-buffers",
       "This property is used to specify number of frame to be dumped. If plugin is "
       "launched without specifying this property, continuous streaming will happen. If "
       "num-buffers property is set, plugin will terminate after fetching specified number "
       "of buffers"},
      {"flircamsrc", "pixel-format",
       "Sets the output data pixel format. This property will set the camera pixel-format. "
       "The valid  values include 'YUV422Packed', 'BayerRG8', 'BayerBG8', 'BayerGB8', "
       "'BayerGR8', 'RGB8Packed', 'BGR8', and 'Mono8'. If an invalid value is passed, the "
       "plugin will print a list of the supported formats. The default pixel format is NULL "
       "and is retrieved from the camera during initialization."},
      {"hikcamsrc", "pixel-format",
       "Sets the output data pixel format value. This property will set the camera "
       "pixel-format. The valid  values includes 'YUV422_8_UYVY', 'BayerRG8', 'BayerBG8', "
       "'BayerGB8',  'BayerGR8', 'RGB8Packed', and 'Mono8'. If an invalid value is passed, "
       "the plugin will print a list of the supported formats. The default pixel format is "
       "NULL and is retrieved from the camera during initialization."},
      {"flircamsrc", "camera",
       "If multiple cameras are enumerated, this will allow to select one specific camera. "
       "If multiple cameras are connected and plugin is launched without specifying this "
       "property, it will print list of available devices."},
      {"hikcamsrc", "camera",
       "If multiple cameras are enumerated, this will allow to select one specific camera. "
       "If multiple cameras are connected and plugin is launched without specifying this "
       "property, it will print list of available devices."},
      {"flircamsrc", "flipx", "(true/false) setting this will flip image horizontally"},
      {"hikcamsrc", "flipx", "(true/false) setting this will flip image horizontally"},
      {"flircamsrc", "flipy", "(true/false) setting this will flip image vertically"},
      {"hikcamsrc", "flipy", "(true/false) setting this will flip image vertically"},
      {"flircamsrc", "offsetx",
       "Set the horizontal offset, maximum offset will be calculated during initialization"},
      {"hikcamsrc", "offsetx",
       "Set the horizontal offset, maximum offset will be calculated during initialization"},
      {"flircamsrc", "offsety",
       "Set the vertical offset, maximum offset will be calculated during initialization"},
      {"hikcamsrc", "offsety",
       "Set the vertical offset, maximum offset will be calculated during initialization"},
      {"flircamsrc", "fps",
       "Set custom fps value. This range of value can vary based of current resolution of "
       "camera. If value provided is out of range, plugin will use current value stored in "
       "camera. 'setfps' should be set to 'true' for this property to have effect."},
      {"hikcamsrc", "fps",
       "Set custom fps value. This range of value can vary based of current resolution of "
       "camera. If value provided is out of range, plugin will adjust fps to "
       "minimum/maximum value supported. setfps should be set to true for this property to "
       "have effect."},
      {"flircamsrc", "setfps", "(true/false) setting this will enable custom fps"},
      {"hikcamsrc", "setfps", "(true/false) setting this will enable custom fps"},
      {"flircamsrc", "blacklevel", "This will adjust amount of black level in image"},
      {"hikcamsrc", "blacklevel",
       "This will adjust amount of black level in image. This value range can vary among "
       "different cameras. If the value provided is out of range, plugin will adjust to "
       "minimum or maximum value supported."},
      {"flircamsrc", "gain",
       "Sets the gain added to the camera before sending frames to the computer. Value "
       "range depends on cameras. If an out of range value is provided, plugin will run "
       "with the current value in camera."},
      {"hikcamsrc", "gain",
       "sets the gain added to camera before sending frame to computer. Value range can be "
       "different among cameras. If value provided is out of range, plugin will set gain to "
       "minimum/maximum value supported"},
      {"flircamsrc", "autogain",
       "Control whether camera will try to adjust gain settings. Valid values are 'Off', "
       "'Once' and 'Continuous'."},
      {"hikcamsrc", "autogain",
       "Controls whether the camera will try to adjust gain settings. Valid values are Off, "
       "Once and Continuous"},
      {"flircamsrc", "gamma",
       "Sets the gamma correction value. If value provided in beyond range, plugin will run "
       "with current value stored in camera."},
      {"hikcamsrc", "gamma",
       "Sets the gamma correction value. Value range can be different among cameras. If "
       "value provided is out of range, plugin will set gamma to minimum/maximum value "
       "supported."},
      {"flircamsrc", "binningh", "number of pixels to be binned in horizontal direction"},
      {"hikcamsrc", "binningh", "number of pixels to be binned in horizontal direction"},
      {"flircamsrc", "binningv", "number of pixels to binned in vertical direction"},
      {"hikcamsrc", "binningv", "number of pixels to binned in vertical direction"},
      {"flircamsrc", "continuous",
       "(true/false) switch between triggered and continuous mode. true is for continuous "
       "mode"},
      {"hikcamsrc", "continuous",
       "Switch between triggered and continuous mode. true is for continuous mode. Default "
       "plugin will run in continuous mode."},
      {"flircamsrc", "exposure",
       "sets the custom exposure value. 'autoexposure' must be set to 'Off' for this value "
       "to have effect. Value range depends on camera. If an out of range value is passed, "
       "plugin will run with the current value in camera."},
      {"hikcamsrc", "exposure",
       "Sets the custom exposure value. 'autoexposure' must be set to 'Off' for this value "
       "to have effect. If value provided is out of range, plugin will set the "
       "minimum/maximum supported value"},
      {"flircamsrc", "autoexposure",
       "Control whether camera will try to adjust exposure settings. Valid values are "
       "'Off', 'Once' and 'Continuous'."},
      {"hikcamsrc", "autoexposure",
       "Control whether camera will try to adjust exposure settings. Valid values are "
       "'Off', 'Once' and 'Continuous'."},
      {"flircamsrc", "triggersource",
       "Set the camera capture trigger source, this is valid only when 'continuous' "
       "property set to 'false'. If an invalid value is passed plugin will list supported "
       "values."},
      {"hikcamsrc", "triggersource",
       "Sets the camera capture trigger source, this is valid only when 'continuous' "
       "property set to 'false'. If an invalid value is passed, plugin will print supported "
       "values."},
      {"flircamsrc", "triggerselector",
       "Selects the trigger for camera capture, this is valid only when 'continuous' "
       "property set to 'false'. If an invalid value is passed plugin will list supported "
       "values."},
      {"hikcamsrc", "triggerselector",
       "Selects the trigger for camera capture, this is valid only when 'continuous' "
       "property set to 'false'. If an invalid value is passed plugin will print supported "
       "values."},
  };
  // Ties this list to the property table: 23 properties for two elements make 46 rows. Adding a
  // property there without adding its two blurbs here stops the test.
  ASSERT_EQ(sizeof rows / sizeof rows[0], 2 * (sizeof properties / sizeof properties[0]));
  for (const Row& row : rows) {
    GstElement* element = gst_element_factory_make(row.element, nullptr);
    ASSERT_NE(element, nullptr);
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), row.property);
    EXPECT_STREQ(g_param_spec_get_blurb(spec), row.blurb) << row.element << " " << row.property;
    gst_object_unref(element);
  }
}

// The declared defaults and the values a new element returns are different things. The table
// declares 0 for camera and offsetx, yet reading gives -1 and 99999, both outside the declared
// range of 0 to 10000. Likewise hikcamsrc declares 0 for binningh and "off" for autogain but
// returns 1 and "Off", and flircamsrc declares continuous as false but returns true. Code that
// relies on the declared default would therefore misjudge an untouched element.
TEST(Inspect, ANewElementReadsTheRecordDefaults) {
  for (const char* name : elements) {
    SCOPED_TRACE(name);
    GstElement* element = gst_element_factory_make(name, nullptr);
    // The numbers and the boolean start at values other than the expected ones, so a read that
    // left them untouched would fail the checks below.
    gint camera = 0;
    gint binning = 0;
    gint64 offsetx = 0;
    gboolean continuous = FALSE;
    gchar* pixel_format = nullptr;
    gchar* autogain = nullptr;
    g_object_get(element, "camera", &camera, "binningh", &binning, "offsetx", &offsetx,
                 "continuous", &continuous, "pixel-format", &pixel_format, "autogain", &autogain,
                 nullptr);
    EXPECT_EQ(camera, -1);
    EXPECT_EQ(binning, 1);
    EXPECT_EQ(offsetx, 99999);
    EXPECT_TRUE(continuous);
    EXPECT_EQ(pixel_format, nullptr);
    EXPECT_STREQ(autogain, "Off");
    g_free(autogain);
    gst_object_unref(element);
  }
}

TEST(Inspect, MetadataAndPluginDescriptors) {
  struct Row {
    const char* element;
    const char* long_name;
    const char* description;
    const char* plugin_description;
    const char* package;
    const char* category;
    const char* category_description;
  };
  const Row rows[] = {
      {"flircamsrc", "Flir plugin", "Flir camera capture plugin", "Flir USB3 Camera plugin",
       "GStreamer Flir plugin", "flir", "flir plugin"},
      {"hikcamsrc", "Hikvision plugin", "Hikvision camera capture plugin",
       "HikVision USB3 Camera plugin", "GStreamer Hikvision plugin", "hikcamsrc",
       "hikvision plugin"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.element);
    GstElementFactory* factory = gst_element_factory_find(row.element);
    ASSERT_NE(factory, nullptr);
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME),
                 row.long_name);
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS),
                 "source plugin");
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_DESCRIPTION),
                 row.description);
    // Rank NONE keeps automatic element selection from picking the plugin; a pipeline has to ask
    // for it by name.
    EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)), GST_RANK_NONE);
    // The categories exist once the plugin is loaded and an element has reset
    // the record.
    GstElement* element = gst_element_factory_create(factory, nullptr);
    ASSERT_NE(element, nullptr);
    // This lookup returns an existing category and does not create one, so null means that the
    // plugin never registered it. The element above has to be created first for that reason.
    GstDebugCategory* category = _gst_debug_get_category(row.category);
    ASSERT_NE(category, nullptr);
    EXPECT_STREQ(gst_debug_category_get_description(category), row.category_description);
    GstDebugCategory* layer = _gst_debug_get_category("gstksllib");
    ASSERT_NE(layer, nullptr);
    EXPECT_STREQ(gst_debug_category_get_description(layer), "gst ksl library");
    gst_object_unref(element);
    GstPlugin* plugin = gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(factory));
    EXPECT_STREQ(gst_plugin_get_name(plugin), row.element);
    EXPECT_STREQ(gst_plugin_get_description(plugin), row.plugin_description);
    EXPECT_STREQ(gst_plugin_get_version(plugin), "1.17.0.1");
    EXPECT_STREQ(gst_plugin_get_license(plugin), "LGPL");
    EXPECT_STREQ(gst_plugin_get_source(plugin), "gst-kestrom-plugin");
    EXPECT_STREQ(gst_plugin_get_package(plugin), row.package);
    const GList* templates = gst_element_factory_get_static_pad_templates(factory);
    // Checked before the first entry is used, since an empty list would be a null pointer. The
    // cast is needed because g_list_length takes a non-const list; the list stays the factory's
    // property and is not freed here.
    ASSERT_EQ(g_list_length(const_cast<GList*>(templates)), 1u);
    auto* pad = static_cast<GstStaticPadTemplate*>(templates->data);
    EXPECT_STREQ(pad->name_template, "src");
    EXPECT_EQ(pad->direction, GST_PAD_SRC);
    EXPECT_EQ(pad->presence, GST_PAD_ALWAYS);
    EXPECT_STREQ(pad->static_caps.string, "ANY");
    gst_object_unref(plugin);
    // Released last, because the metadata strings and the pad templates read above belong to the
    // factory.
    gst_object_unref(factory);
  }
}

void* plugin_symbol(GstElement* element, const char* symbol);

// A plugin built without its camera SDK hands out the placeholder's empty table.
bool has_placeholder_backend(const char* name, camera_type type) {
  GstElement* element = gst_element_factory_make(name, nullptr);
  using GetDev = camera_dev* (*)(unsigned char);
  // dlsym gives an untyped address, so this signature has to match the plugin's get_dev exactly;
  // neither compiler nor linker would notice a difference.
  auto get = reinterpret_cast<GetDev>(plugin_symbol(element, "get_dev"));
  gst_object_unref(element);
  return get != nullptr && get(type)->init == nullptr;
}

TEST(Placeholder, StartFailsWithAReadableError) {
  const camera_type types[2] = {CAMERA_TYPE_FLIR, CAMERA_TYPE_HIK};
  for (int e = 0; e < 2; ++e) {
    const char* name = elements[e];
    // The error below is only expected without a backend. The decision is made for each plugin, so
    // one can be built with its SDK while the other is still tested.
    if (!has_placeholder_backend(name, types[e])) continue;
    std::string launch = std::string(name) + " ! fakesink";
    GstElement* pipeline = gst_parse_launch(launch.c_str(), nullptr);
    ASSERT_NE(pipeline, nullptr);
    kstest::RunResult result = kstest::run_pipeline(pipeline);
    EXPECT_EQ(result.error,
              "This build has no camera backend: the plugin was built without its camera SDK")
        << name;
    gst_object_unref(pipeline);
  }
}

// One plugin's exported symbol, from the file GStreamer loaded it from.
void* plugin_symbol(GstElement* element, const char* symbol) {
  GstPlugin* plugin =
      gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(gst_element_get_factory(element)));
  void* handle = dlopen(gst_plugin_get_filename(plugin), RTLD_NOW | RTLD_NOLOAD);
  // Released only after dlopen, because the file name string belongs to the plugin object.
  gst_object_unref(plugin);
  EXPECT_NE(handle, nullptr);
  void* address = handle != nullptr ? dlsym(handle, symbol) : nullptr;
  // Gives back just the reference that dlopen added. GStreamer's own reference keeps the library
  // mapped, so the address returned stays usable.
  if (handle != nullptr) dlclose(handle);
  return address;
}

TEST(BothPlugins, LoadedByGStreamerKeepTheirOwnRecordAndBackend) {
  GstElement* flir = gst_element_factory_make("flircamsrc", nullptr);
  // Set before the second element exists: if both plugins shared one record, creating hikcamsrc
  // would reset these values and the reads below would fail.
  g_object_set(flir, "camera", 3, "pixel-format", "Mono8", nullptr);
  // Creating the other element resets its own plugin's record only.
  GstElement* hik = gst_element_factory_make("hikcamsrc", nullptr);
  g_object_set(hik, "camera", 5, nullptr);

  gint camera = 0;
  gchar* format = nullptr;
  g_object_get(flir, "camera", &camera, "pixel-format", &format, nullptr);
  EXPECT_EQ(camera, 3);
  EXPECT_STREQ(format, "Mono8");
  g_free(format);
  g_object_get(hik, "camera", &camera, "pixel-format", &format, nullptr);
  EXPECT_EQ(camera, 5);
  // hikcamsrc was never given a format, so null here shows that "Mono8" did not cross over from
  // the other plugin.
  EXPECT_EQ(format, nullptr);

  // camobj is read directly as a KsCamerasrc, so the test and the plugins must be built with the
  // same layout of that struct. Distinct addresses and the ids 3 and 5 show that each property
  // write reached its own library's record.
  auto* flir_record = static_cast<KsCamerasrc*>(plugin_symbol(flir, "camobj"));
  auto* hik_record = static_cast<KsCamerasrc*>(plugin_symbol(hik, "camobj"));
  ASSERT_NE(flir_record, nullptr);
  ASSERT_NE(hik_record, nullptr);
  EXPECT_NE(flir_record, hik_record);
  EXPECT_EQ(flir_record->camera_id, 3);
  EXPECT_EQ(hik_record->camera_id, 5);

  // Starting each selects its own plugin's backend.
  for (GstElement* element : {flir, hik}) {
    // Starting is expected to fail here, but the attempt is still needed: the checks below rely on
    // it having stored the backend in each record. The return to NULL is required before the
    // elements can be released.
    EXPECT_EQ(gst_element_set_state(element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    gst_element_set_state(element, GST_STATE_NULL);
  }
  using GetDev = camera_dev* (*)(unsigned char);
  auto flir_get_dev = reinterpret_cast<GetDev>(plugin_symbol(flir, "get_dev"));
  auto hik_get_dev = reinterpret_cast<GetDev>(plugin_symbol(hik, "get_dev"));
  // Each record must hold the very table its own library's get_dev returns. Comparing the two
  // records afterwards rules out both pointing at one shared table.
  EXPECT_EQ(flir_record->dev, flir_get_dev(CAMERA_TYPE_FLIR));
  EXPECT_EQ(hik_record->dev, hik_get_dev(CAMERA_TYPE_HIK));
  EXPECT_NE(flir_record->dev, hik_record->dev);
  gst_object_unref(flir);
  gst_object_unref(hik);
}

}  // namespace
