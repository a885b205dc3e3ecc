#include "camera_provider.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kscam {
namespace {

// The plugin's element, set once at registration (each plugin has its own).
struct Listed {
  // Only the address is kept, so the traits must outlive every later probe.
  const ElementTraits* traits = nullptr;
  std::string element;
  GType device_type = 0;
  GType provider_type = 0;
};
Listed listed;

// A device only knows which camera it stands for.
struct CameraDevice {
  GstDevice parent;
  gint camera_id;
  char serial[64];
};

struct CameraDeviceClass {
  GstDeviceClass parent_class;
};

struct Poller;

struct CameraProvider {
  GstDeviceProvider parent;
  Poller* poller;  // while the provider is started
};

struct CameraProviderClass {
  GstDeviceProviderClass parent_class;
};

GstElement* create_element(GstDevice* device, const gchar* name) {
  GstElement* element = gst_element_factory_make(listed.element.c_str(), name);
  if (element == nullptr) return nullptr;
  const auto* camera = reinterpret_cast<CameraDevice*>(device);
  // The serial number keeps naming the camera when others come and go.
  g_object_set(element, "camera", camera->camera_id, nullptr);
  if (camera->serial[0] != '\0') g_object_set(element, "serial", camera->serial, nullptr);
  return element;
}

void device_class_init(gpointer klass, gpointer) {
  GST_DEVICE_CLASS(klass)->create_element = create_element;
}

GstDevice* new_device(const KsCameraInfo& camera, gint camera_id, GstCaps* caps) {
  const char* model = camera.model[0] != '\0' ? camera.model : "Camera";
  gchar* display_name =
      camera.serial[0] != '\0' ? g_strdup_printf("%s (%s)", model, camera.serial) : g_strdup(model);
  GstStructure* properties =
      gst_structure_new((listed.element + "-device").c_str(), "device.model", G_TYPE_STRING,
                        camera.model, "device.serial", G_TYPE_STRING, camera.serial, "device.index",
                        G_TYPE_INT, camera_id, nullptr);
  auto* device = static_cast<CameraDevice*>(
      g_object_new(listed.device_type, "display-name", display_name, "caps", caps, "device-class",
                   "Video/Source", "properties", properties, nullptr));
  device->camera_id = camera_id;
  g_strlcpy(device->serial, camera.serial, sizeof device->serial);
  gst_structure_free(properties);
  g_free(display_name);
  return GST_DEVICE(device);
}

GList* probe(GstDeviceProvider*) {
  std::vector<KsCameraInfo> cameras;
  if (!list_cameras(*listed.traits, &cameras)) return nullptr;
  GstCaps* caps = possible_caps(*listed.traits);
  GList* devices = nullptr;
  // The position in the list becomes the camera number, so the order of list_cameras must be kept.
  for (size_t i = 0; i < cameras.size() && i <= static_cast<size_t>(G_MAXINT); ++i) {
    GstDevice* device = new_device(cameras[i], static_cast<gint>(i), caps);
    // A new device has a floating reference; sinking it gives the list a reference of its own,
    // which passes to the caller.
    devices = g_list_append(devices, gst_object_ref_sink(device));
  }
  gst_caps_unref(caps);
  return devices;
}

// What identifies a listed camera: its serial number and its "camera" id,
// so that a camera whose id moved is removed and added again with the new id.
std::string key_of(const KsCameraInfo& camera, size_t index) {
  return std::string(camera.serial) + "#" + std::to_string(index);
}

// While a monitor runs, the SDK's list is read again at a modest rate and
// the difference posted as device-removed / device-added.
struct Poller {
  static constexpr std::chrono::milliseconds interval{1000};

  explicit Poller(GstDeviceProvider* owner) : provider(owner) {}

  // Lists once, then polls in a thread of its own until stop().
  void start() {
    update();
    thread = std::thread([this] { run(); });
  }
  void stop() {
    {
      std::lock_guard<std::mutex> hold(mutex);
      stopping = true;
    }
    wake.notify_all();
    thread.join();
  }

  void run() {
    std::unique_lock<std::mutex> hold(mutex);
    while (!wake.wait_for(hold, interval, [this] { return stopping; })) {
      hold.unlock();
      update();
      hold.lock();
    }
  }

  // A listing that fails changes nothing: a camera is removed only when a
  // list no longer holds it.
  void update() {
    std::vector<KsCameraInfo> cameras;
    if (!list_cameras(*listed.traits, &cameras)) return;
    std::vector<std::string> keys;
    for (size_t i = 0; i < cameras.size(); ++i) keys.push_back(key_of(cameras[i], i));
    for (auto it = shown.begin(); it != shown.end();) {
      bool still = false;
      for (const std::string& key : keys) still = still || key == it->first;
      if (still) {
        ++it;
        continue;
      }
      gst_device_provider_device_remove(provider, it->second);
      gst_object_unref(it->second);
      it = shown.erase(it);
    }
    GstCaps* caps = nullptr;
    for (size_t i = 0; i < cameras.size() && i <= static_cast<size_t>(G_MAXINT); ++i) {
      bool known = false;
      for (const auto& entry : shown) known = known || entry.first == keys[i];
      if (known) continue;
      if (caps == nullptr) caps = possible_caps(*listed.traits);
      GstDevice* device = new_device(cameras[i], static_cast<gint>(i), caps);
      // The provider takes the floating reference; ours lets it be removed.
      shown.emplace_back(keys[i], GST_DEVICE(gst_object_ref(device)));
      gst_device_provider_device_add(provider, device);
    }
    if (caps != nullptr) gst_caps_unref(caps);
  }

  ~Poller() {
    for (auto& entry : shown) gst_object_unref(entry.second);
  }

  GstDeviceProvider* provider;
  std::vector<std::pair<std::string, GstDevice*>> shown;  // touched by one thread at a time
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;
};

gboolean start(GstDeviceProvider* provider) {
  auto* self = reinterpret_cast<CameraProvider*>(provider);
  self->poller = new Poller(provider);
  self->poller->start();
  return TRUE;
}

void stop(GstDeviceProvider* provider) {
  auto* self = reinterpret_cast<CameraProvider*>(provider);
  if (self->poller == nullptr) return;
  self->poller->stop();
  delete self->poller;
  self->poller = nullptr;
}

void provider_class_init(gpointer klass, gpointer) {
  GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
  provider->probe = probe;
  provider->start = start;
  provider->stop = stop;
  gchar* long_name = g_strdup_printf("%s device provider", listed.element.c_str());
  gchar* description =
      g_strdup_printf("Lists the cameras %s can stream from", listed.element.c_str());
  gst_device_provider_class_set_metadata(provider, long_name, "Source/Video", description, author);
  g_free(description);
  g_free(long_name);
}

// A type name can be registered only once per process, so a known name yields the existing type.
GType register_type(GType parent, const std::string& name, guint16 class_size,
                    GClassInitFunc class_init, guint16 instance_size) {
  GType type = g_type_from_name(name.c_str());
  if (type != 0) return type;
  GTypeInfo info = {};
  info.class_size = class_size;
  info.class_init = class_init;
  info.instance_size = instance_size;
  return g_type_register_static(parent, name.c_str(), &info, static_cast<GTypeFlags>(0));
}

}  // namespace

gboolean register_provider(GstPlugin* plugin, const ElementTraits& traits, const char* name,
                           GType element_type) {
  // A repeated call keeps the first element's data. The element name is stored before the types
  // exist because provider_class_init reads it.
  if (listed.provider_type == 0) {
    listed.traits = &traits;
    listed.element = name;
    const std::string type_name = g_type_name(element_type);
    listed.device_type =
        register_type(GST_TYPE_DEVICE, type_name + "Device", sizeof(CameraDeviceClass),
                      device_class_init, sizeof(CameraDevice));
    listed.provider_type =
        register_type(GST_TYPE_DEVICE_PROVIDER, type_name + "DeviceProvider",
                      sizeof(CameraProviderClass), provider_class_init, sizeof(CameraProvider));
  }
  const std::string provider_name = std::string(name) + "deviceprovider";
  // Device monitors pass over providers of rank none, so the rank must be above it.
  return gst_device_provider_register(plugin, provider_name.c_str(), GST_RANK_MARGINAL,
                                      listed.provider_type);
}

}  // namespace kscam
