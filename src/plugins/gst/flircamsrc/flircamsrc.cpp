// flircamsrc: the camera source over the Spinnaker backend.
#include "flircamsrc.h"

#include "camera_provider.h"
#include "camerasrc.h"

// Binds the shared camera source code to one backend: a constant traits record carries the texts,
// declared defaults, raw formats and frame return, and every generated callback passes it on.
// Loading the plugin registers the element and then its device provider. The first use of the
// class installs the callbacks and then the properties, and each new instance resets the camera
// record that all instances share. Dynamic loading and static registration both go through the one
// descriptor at the end.
GST_DEBUG_CATEGORY(ks_cameraflir_debug);
#define GST_CAT_DEFAULT ks_cameraflir_debug

// G_DEFINE_TYPE forms the class struct's name by appending "Class" to the instance name, so these
// two aliases must keep matching names.
typedef kscam::CameraSrc KsCameraflir;
typedef kscam::CameraSrcClass KsCameraflirClass;

// Generates ks_cameraflir_get_type and ks_cameraflir_parent_class, and expects ks_cameraflir_init
// and ks_cameraflir_class_init further down; renaming the prefix means renaming those too.
G_DEFINE_TYPE(KsCameraflir, ks_cameraflir, GST_TYPE_PUSH_SRC)

namespace {

const kscam::PropertyText flir_blurbs[] = {
    {PROP_HALDEBUG, "set hal debug log level"},
    {PROP_SERIAL,
     "Selects the camera by its serial number, as the device list and gst-device-monitor-1.0 "
     "show it; when set it takes precedence over 'camera'."},
    {PROP_WIDTH,
     "Sets the image width. Maximum value supported depends on camera. If an unsupported value "
     "is passed plugin will continue with the current value stored in camera."},
    {PROP_HEIGHT,
     "Sets the image height. Maximum height supported depends on camera. If an unsupported value "
     "is passed plugin will continue with the current value stored in camera."},
    {PROP_NUM_BUFFERS,
     "This property is used to specify number of frames to be dumped. If plugin is launched "
     "without specifying this property, continuous streaming will happen. If num-buffers "
     "property is set, plugin will terminate after fetching specified number of frames"},
    {PROP_PIXEL_FORMAT,
     "Sets the output data pixel format. This property will set the camera pixel-format. The "
     "valid  values include 'YUV422Packed', 'BayerRG8', 'BayerBG8', 'BayerGB8', 'BayerGR8', "
     "'RGB8Packed', 'BGR8', and 'Mono8'. If an invalid value is passed, the plugin will print a "
     "list of the supported formats. The default pixel format is NULL and is retrieved from the "
     "camera during initialization."},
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
     "If value provided is out of range, plugin will use current value stored in camera. "
     "'setfps' should be set to 'true' for this property to have effect."},
    {PROP_SETFPS, "(true/false) setting this will enable custom fps"},
    {PROP_BLACKLEVEL, "This will adjust amount of black level in image"},
    {PROP_GAIN,
     "Sets the gain added to the camera before sending frames to the computer. Value range "
     "depends on cameras. If an out of range value is provided, plugin will run with the "
     "current value in camera."},
    {PROP_AUTOGAIN,
     "Control whether camera will try to adjust gain settings. Valid values are 'Off', 'Once' "
     "and 'Continuous'."},
    {PROP_GAMMA,
     "Sets the gamma correction value. If value provided in beyond range, plugin will run with "
     "current value stored in camera."},
    {PROP_BINNINGH, "number of pixels to be binned in horizontal direction"},
    {PROP_BINNINGV, "number of pixels to binned in vertical direction"},
    {PROP_CONTINUOUS,
     "(true/false) switch between triggered and continuous mode. true is for continuous mode"},
    {PROP_EXPOSURE,
     "sets the custom exposure value. 'autoexposure' must be set to 'Off' for this value to have "
     "effect. Value range depends on camera. If an out of range value is passed, plugin will run "
     "with the current value in camera."},
    {PROP_AUTOEXPOSURE,
     "Control whether camera will try to adjust exposure settings. Valid values are 'Off', "
     "'Once' and 'Continuous'."},
    {PROP_TRIGGERSOURCE,
     "Set the camera capture trigger source, this is valid only when 'continuous' property set "
     "to 'false'. If an invalid value is passed plugin will list supported values."},
    {PROP_TRIGGERSELECTOR,
     "Selects the trigger for camera capture, this is valid only when 'continuous' property set "
     "to 'false'. If an invalid value is passed plugin will list supported values."},
};

// The two 4:2:2 formats differ in byte order: UYVY starts with chroma, YUY2 with luma, so swapping
// their caps would give wrong colours. Bayer names have no row, as video/x-raw has no format for
// them.
const kscam::FormatName flir_raw_formats[] = {
    {"YUV422Packed", "UYVY"}, {"YCbCr422_8", "YUY2"}, {"RGB8Packed", "RGB"},
    {"BGR8", "BGR"},          {"Mono8", "GRAY8"},
};

// Spinnaker lends its image until it is released.
void release_frame(KsCamerasrc* camera, const void*) { ks_camera_release_buffer(camera); }

// Filled by position, so the values must stay in the member order of ElementTraits. The category
// goes in by address because the variable is still null when this record is built. The tables
// point at the arrays above without copying them.
const kscam::ElementTraits flir = {
    CAMERA_TYPE_FLIR,
    &ks_cameraflir_debug,
    "flir",
    "flir plugin",
    kscam::table(flir_blurbs),
    "number of buffers to capture",
    "Off",
    1,
    FALSE,
    30000000,
    kscam::table(flir_raw_formats),
    release_frame,
};

}  // namespace

// Must stand after the traits it names and before class set-up, which calls the generated
// ks_cameraflir_set_callbacks.
KSCAM_DEFINE_CALLBACKS(ks_cameraflir, flir)

static void ks_cameraflir_dispose(GObject* object) {
  // GObject may dispose an object more than once, so anything added here has to tolerate a
  // repeated call.
  GST_DEBUG_OBJECT(object, "dispose");
  G_OBJECT_CLASS(ks_cameraflir_parent_class)->dispose(object);
}

static void ks_cameraflir_finalize(GObject* object) {
  // Logged before chaining up, because the message uses the object's name, which the parent's
  // finalize releases.
  GST_DEBUG_OBJECT(object, "finalize");
  G_OBJECT_CLASS(ks_cameraflir_parent_class)->finalize(object);
}

static void ks_cameraflir_class_init(KsCameraflirClass* klass) {
  g_print("ks_cameraflir_class_init called ... \n");
  // Has to precede kscam::class_init: GObject refuses a writable or readable property while the
  // class has no matching set_property or get_property.
  ks_cameraflir_set_callbacks(klass);
  G_OBJECT_CLASS(klass)->dispose = ks_cameraflir_dispose;
  G_OBJECT_CLASS(klass)->finalize = ks_cameraflir_finalize;
  kscam::class_init(GST_ELEMENT_CLASS(klass), flir, "Flir plugin", "Flir camera capture plugin");
}

static void ks_cameraflir_init(KsCameraflir* self) { kscam::instance_init(self, flir); }

static gboolean plugin_init(GstPlugin* plugin) {
  // The && stops at the first failure: without the element no provider is registered, and a
  // failure of either makes the plugin fail to load.
  return kscam::register_element(plugin, flir, "flircamsrc", ks_cameraflir_get_type()) &&
         kscam::register_provider(plugin, flir, "flircamsrc", ks_cameraflir_get_type());
}

// The leading 1 and 14 are the GStreamer major and minor version the plugin asks for. Static
// storage keeps the descriptor valid after registration.
static const GstPluginDesc flircamsrc_desc = {
    1,
    14,
    "flircamsrc",
    "Flir USB3 Camera plugin",
    plugin_init,
    "1.17.0.1",
    "LGPL",
    "gst-kestrom-plugin",
    "GStreamer Flir plugin",
    "https://gstreamer.freedesktop.org/",
    nullptr,
    GST_PADDING_INIT,
};

// GStreamer's loader derives this symbol from the library file name, libflircamsrc giving
// gst_plugin_flircamsrc_get_desc, so the two must be renamed together.
const GstPluginDesc* gst_plugin_flircamsrc_get_desc(void) { return &flircamsrc_desc; }

void gst_plugin_flircamsrc_register(void) { kscam::register_static(flircamsrc_desc); }
