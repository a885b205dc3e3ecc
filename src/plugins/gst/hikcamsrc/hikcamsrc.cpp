// hikcamsrc: the camera source over the MVS backend.
#include "hikcamsrc.h"

#include <cstdlib>

#include "camera_provider.h"
#include "camerasrc.h"

// Defines the Hikvision camera source as a thin variant of a shared GStreamer push source. What is
// particular to it sits in one constant record: help texts, raw format names and the way a frame
// is freed. Class setup, instance setup and registration pass that same record to the shared kscam
// code. GStreamer enters through the plugin descriptor, whose init function registers the element
// and then a device provider, both built on the type defined here.
GST_DEBUG_CATEGORY(ks_camerahik_debug);
#define GST_CAT_DEFAULT ks_camerahik_debug

// Aliases of the shared structs, under the names G_DEFINE_TYPE expects. The element therefore has
// the shared instance layout, and a field added there appears here as well.
typedef kscam::CameraSrc KsCamerahik;
typedef kscam::CameraSrcClass KsCamerahikClass;

// Generates ks_camerahik_get_type and declares ks_camerahik_class_init and ks_camerahik_init,
// which must be defined below under exactly these names.
G_DEFINE_TYPE(KsCamerahik, ks_camerahik, GST_TYPE_PUSH_SRC)

namespace {

const kscam::PropertyText hik_blurbs[] = {
    {PROP_HALDEBUG, "set hal debug log level"},
    {PROP_SERIAL,
     "Selects the camera by its serial number, as the device list and gst-device-monitor-1.0 "
     "show it; when set it takes precedence over 'camera'."},
    {PROP_WIDTH,
     "Sets the image width. Maximum width can vary based on camera. If the value provided is out "
     "of range, plugin will set it to minimum/maximum width supported by the camera."},
    {PROP_HEIGHT,
     "Sets the image height. Maximum height can vary based on camera. If the value provided is "
     "out of range, plugin will set it to minimum/maximum height supported by the camera."},
    {PROP_NUM_BUFFERS,
     "This property is used to specify number of frame to be dumped. If plugin is launched "
     "without specifying this property, continuous streaming will happen. If num-buffers "
     "property is set, plugin will terminate after fetching specified number of buffers"},
    {PROP_PIXEL_FORMAT,
     "Sets the output data pixel format value. This property will set the camera pixel-format. "
     "The valid  values includes 'YUV422_8_UYVY', 'BayerRG8', 'BayerBG8', 'BayerGB8',  "
     "'BayerGR8', 'RGB8Packed', and 'Mono8'. If an invalid value is passed, the plugin will "
     "print a list of the supported formats. The default pixel format is NULL and is retrieved "
     "from the camera during initialization."},
    {PROP_CAMERA,
     "If multiple cameras are enumerated, this will allow to select one specific camera. If "
     "multiple cameras are connected and plugin is launched without specifying this property, "
     "it will print list of available devices."},
    {PROP_FLIPX, "(true/false) setting this will flip image horizontally"},
    {PROP_FLIPY, "(true/false) setting this will flip image vertically"},
    {PROP_OFFSETX,
     "Set the horizontal offset, maximum offset will be calculated during initialization"},
    {PROP_OFFSETY,
     "Set the vertical offset, maximum offset will be calculated during initialization"},
    {PROP_FPS,
     "Set custom fps value. This range of value can vary based of current resolution of camera. "
     "If value provided is out of range, plugin will adjust fps to minimum/maximum value "
     "supported. setfps should be set to true for this property to have effect."},
    {PROP_SETFPS, "(true/false) setting this will enable custom fps"},
    {PROP_BLACKLEVEL,
     "This will adjust amount of black level in image. This value range can vary among "
     "different cameras. If the value provided is out of range, plugin will adjust to minimum "
     "or maximum value supported."},
    {PROP_GAIN,
     "sets the gain added to camera before sending frame to computer. Value range can be "
     "different among cameras. If value provided is out of range, plugin will set gain to "
     "minimum/maximum value supported"},
    {PROP_AUTOGAIN,
     "Controls whether the camera will try to adjust gain settings. Valid values are Off, Once "
     "and Continuous"},
    {PROP_GAMMA,
     "Sets the gamma correction value. Value range can be different among cameras. If value "
     "provided is out of range, plugin will set gamma to minimum/maximum value supported."},
    {PROP_BINNINGH, "number of pixels to be binned in horizontal direction"},
    {PROP_BINNINGV, "number of pixels to binned in vertical direction"},
    {PROP_CONTINUOUS,
     "Switch between triggered and continuous mode. true is for continuous mode. Default plugin "
     "will run in continuous mode."},
    {PROP_EXPOSURE,
     "Sets the custom exposure value. 'autoexposure' must be set to 'Off' for this value to have "
     "effect. If value provided is out of range, plugin will set the minimum/maximum supported "
     "value"},
    {PROP_AUTOEXPOSURE,
     "Control whether camera will try to adjust exposure settings. Valid values are 'Off', "
     "'Once' and 'Continuous'."},
    {PROP_TRIGGERSOURCE,
     "Sets the camera capture trigger source, this is valid only when 'continuous' property set "
     "to 'false'. If an invalid value is passed, plugin will print supported values."},
    {PROP_TRIGGERSELECTOR,
     "Selects the trigger for camera capture, this is valid only when 'continuous' property set "
     "to 'false'. If an invalid value is passed plugin will print supported values."},
};

// Pairs the camera's pixel format name with GStreamer's name for the same raw layout, for example
// Mono8 with GRAY8. The Bayer names from the help text are absent because GStreamer describes
// Bayer data with a media type of its own, not as a raw video format.
const kscam::FormatName hik_raw_formats[] = {
    {"YUV422_8_UYVY", "UYVY"},
    {"RGB8Packed", "RGB"},
    {"Mono8", "GRAY8"},
};

// MVS hands over a heap block per frame.
void free_frame(KsCamerasrc*, const void* frame) { std::free(const_cast<void*>(frame)); }

// Filled by position, so the order must follow the struct's declaration; swapping two neighbouring
// texts would still compile. The debug category goes in by address, so a category assigned later
// is seen through the record. The last entry releases frames with free, which requires blocks from
// malloc or its relatives.
const kscam::ElementTraits hik = {
    CAMERA_TYPE_HIK,
    &ks_camerahik_debug,
    "hikcamsrc",
    "hikvision plugin",
    kscam::table(hik_blurbs),
    "number of buffers",
    "off",
    0,
    TRUE,
    2500000,
    kscam::table(hik_raw_formats),
    free_frame,
};

}  // namespace

// Has to follow hik, which it names.
KSCAM_DEFINE_CALLBACKS(ks_camerahik, hik)

static void ks_camerahik_class_init(KsCamerahikClass* klass) {
  // Printed to standard output whatever the debug level. GObject runs class setup when the class
  // is first needed, not for every element, so further elements do not repeat the line.
  g_print("ks_camerahik_class_init called ... \n");
  ks_camerahik_set_callbacks(klass);
  kscam::class_init(GST_ELEMENT_CLASS(klass), hik, "Hikvision plugin",
                    "Hikvision camera capture plugin");
}

// Runs for every element created, whereas class setup is shared between them.
static void ks_camerahik_init(KsCamerahik* self) { kscam::instance_init(self, hik); }

static gboolean plugin_init(GstPlugin* plugin) {
  // The provider is registered only if the element was, and a false from either makes GStreamer
  // treat the plugin as failed to load. The type function registers the type on its first call and
  // returns the same id on the second.
  return kscam::register_element(plugin, hik, "hikcamsrc", ks_camerahik_get_type()) &&
         kscam::register_provider(plugin, hik, "hikcamsrc", ks_camerahik_get_type());
}

// The first two numbers are the GStreamer version required: a core with another major number, or a
// minor below 14, refuses the plugin. The licence text must be one GStreamer recognises. The
// descriptor is static because its address is handed out and used after the call returns.
static const GstPluginDesc hikcamsrc_desc = {
    1,
    14,
    "hikcamsrc",
    "HikVision USB3 Camera plugin",
    plugin_init,
    "1.17.0.1",
    "LGPL",
    "gst-kestrom-plugin",
    "GStreamer Hikvision plugin",
    "https://gstreamer.freedesktop.org/",
    nullptr,
    GST_PADDING_INIT,
};

// GStreamer's loader derives this function's name from the library's file name, so renaming one
// without the other stops the plugin from loading.
const GstPluginDesc* gst_plugin_hikcamsrc_get_desc(void) { return &hikcamsrc_desc; }

// For programs that link the plugin in, where no loader looks up the descriptor; it hands over the
// same one, so both routes reach plugin_init.
void gst_plugin_hikcamsrc_register(void) { kscam::register_static(hikcamsrc_desc); }
