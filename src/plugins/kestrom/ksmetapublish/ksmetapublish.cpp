// ksmetapublish: passes every buffer through unchanged and sends the
// region-of-interest metas on it, one JSON document per frame, to an MQTT
// broker. The network is left to the publisher's own thread.
#include "ksmetapublish.h"

#include <gst/base/gstbasetransform.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "mqtt_publisher.h"
#include "roi_json.h"

GST_DEBUG_CATEGORY_STATIC(ks_meta_publish_debug);
#define GST_CAT_DEFAULT ks_meta_publish_debug

namespace {

constexpr const char* kDefaultAddress = "localhost:1883";
constexpr gint kDefaultQos = 1;
constexpr guint kDefaultMaxQueue = 1000;
constexpr guint kDefaultKeepAlive = 60;
// How long EOS waits for the broker to take what is queued.
constexpr std::chrono::milliseconds kDrainLimit{5000};

// What the streaming thread and start/stop share, under `lock`: a lock that
// thread checkers see, since they meet otherwise only inside GStreamer.
struct PublishState {
  std::mutex lock;
  std::shared_ptr<kspublish::Publisher> publisher;
  guint64 frame = 0;
  bool source_known = false;
  std::string source;
};

}  // namespace

struct KsMetaPublish {
  GstBaseTransform parent;
  // Properties, under the object lock.
  gchar* address;
  gchar* topic;
  gchar* client_id;
  gchar* username;
  gchar* password;
  gchar* ca_file;
  gchar* cert_file;
  gchar* key_file;
  gint qos;
  guint max_queue;
  guint keep_alive;
  gboolean publish_empty;
  PublishState* state;
};

struct KsMetaPublishClass {
  GstBaseTransformClass parent_class;
};

enum {
  PROP_0,
  PROP_ADDRESS,
  PROP_TOPIC,
  PROP_CLIENT_ID,
  PROP_QOS,
  PROP_USERNAME,
  PROP_PASSWORD,
  PROP_CA_FILE,
  PROP_CERT_FILE,
  PROP_KEY_FILE,
  PROP_MAX_QUEUE,
  PROP_KEEP_ALIVE,
  PROP_PUBLISH_EMPTY,
};

G_DEFINE_TYPE_WITH_CODE(KsMetaPublish, ks_meta_publish, GST_TYPE_BASE_TRANSFORM,
                        GST_DEBUG_CATEGORY_INIT(ks_meta_publish_debug, "ksmetapublish", 0,
                                                "inference results to an MQTT broker"))

#define KS_META_PUBLISH(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), ks_meta_publish_get_type(), KsMetaPublish))

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

static gchar** string_field(KsMetaPublish* self, guint prop_id) {
  switch (prop_id) {
    case PROP_ADDRESS:
      return &self->address;
    case PROP_TOPIC:
      return &self->topic;
    case PROP_CLIENT_ID:
      return &self->client_id;
    case PROP_USERNAME:
      return &self->username;
    case PROP_PASSWORD:
      return &self->password;
    case PROP_CA_FILE:
      return &self->ca_file;
    case PROP_CERT_FILE:
      return &self->cert_file;
    case PROP_KEY_FILE:
      return &self->key_file;
    default:
      return nullptr;
  }
}

static void ks_meta_publish_set_property(GObject* object, guint prop_id, const GValue* value,
                                         GParamSpec* pspec) {
  KsMetaPublish* self = KS_META_PUBLISH(object);
  GST_OBJECT_LOCK(self);
  if (gchar** field = string_field(self, prop_id)) {
    g_free(*field);
    *field = g_value_dup_string(value);
    // An unset address is the default one, not an empty host.
    if (prop_id == PROP_ADDRESS && *field == nullptr) *field = g_strdup(kDefaultAddress);
  } else {
    switch (prop_id) {
      case PROP_QOS:
        self->qos = g_value_get_int(value);
        break;
      case PROP_MAX_QUEUE:
        self->max_queue = g_value_get_uint(value);
        break;
      case PROP_KEEP_ALIVE:
        self->keep_alive = g_value_get_uint(value);
        break;
      case PROP_PUBLISH_EMPTY:
        self->publish_empty = g_value_get_boolean(value);
        break;
      default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        break;
    }
  }
  GST_OBJECT_UNLOCK(self);
}

static void ks_meta_publish_get_property(GObject* object, guint prop_id, GValue* value,
                                         GParamSpec* pspec) {
  KsMetaPublish* self = KS_META_PUBLISH(object);
  GST_OBJECT_LOCK(self);
  if (gchar** field = string_field(self, prop_id)) {
    g_value_set_string(value, *field);
  } else {
    switch (prop_id) {
      case PROP_QOS:
        g_value_set_int(value, self->qos);
        break;
      case PROP_MAX_QUEUE:
        g_value_set_uint(value, self->max_queue);
        break;
      case PROP_KEEP_ALIVE:
        g_value_set_uint(value, self->keep_alive);
        break;
      case PROP_PUBLISH_EMPTY:
        g_value_set_boolean(value, self->publish_empty);
        break;
      default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        break;
    }
  }
  GST_OBJECT_UNLOCK(self);
}

static std::string text_or_empty(const gchar* s) { return s != nullptr ? s : ""; }

// The name of the first element upstream, following sink pads through bins.
static std::string upstream_source_name(GstBaseTransform* trans) {
  std::string name;
  GstPad* pad = GST_PAD(gst_object_ref(GST_BASE_TRANSFORM_SINK_PAD(trans)));
  // A bound, in case a pipeline was linked in a loop.
  for (int hop = 0; hop < 256 && pad != nullptr; ++hop) {
    GstPad* peer = gst_pad_get_peer(pad);
    gst_object_unref(pad);
    pad = nullptr;
    if (peer == nullptr) break;
    GstObject* owner = gst_object_get_parent(GST_OBJECT(peer));
    gst_object_unref(peer);
    if (owner == nullptr) break;
    if (GST_IS_GHOST_PAD(owner)) {
      // The inside of a bin's sink ghost pad: go on from the ghost pad.
      pad = GST_PAD(owner);
      continue;
    }
    if (!GST_IS_ELEMENT(owner)) {
      gst_object_unref(owner);
      break;
    }
    GstElement* element = GST_ELEMENT(owner);
    gchar* element_name = gst_element_get_name(element);
    name = element_name;
    g_free(element_name);
    GST_OBJECT_LOCK(element);
    if (element->sinkpads != nullptr) pad = GST_PAD(gst_object_ref(element->sinkpads->data));
    GST_OBJECT_UNLOCK(element);
    gst_object_unref(element);
  }
  if (pad != nullptr) gst_object_unref(pad);
  return name;
}

static gboolean ks_meta_publish_start(GstBaseTransform* trans) {
  KsMetaPublish* self = KS_META_PUBLISH(trans);
  kspublish::PublisherSettings settings;
  GST_OBJECT_LOCK(self);
  const std::string address = text_or_empty(self->address);
  settings.topic = self->topic != nullptr ? std::string(self->topic)
                                          : std::string("kestrom/") + GST_OBJECT_NAME(self);
  settings.client_id = text_or_empty(self->client_id);
  settings.qos = self->qos;
  settings.username = text_or_empty(self->username);
  settings.password = text_or_empty(self->password);
  settings.ca_file = text_or_empty(self->ca_file);
  settings.cert_file = text_or_empty(self->cert_file);
  settings.key_file = text_or_empty(self->key_file);
  settings.max_queue = self->max_queue;
  settings.keep_alive = static_cast<int>(self->keep_alive);
  GST_OBJECT_UNLOCK(self);

  std::string error;
  if (!kspublish::parse_broker_address(address, &settings.address, &error)) {
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("%s", error.c_str()), (nullptr));
    return FALSE;
  }
  if (!settings.password.empty() && settings.username.empty()) {
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("\"password\" needs \"username\""), (nullptr));
    return FALSE;
  }
  GST_INFO_OBJECT(self, "publishing to %s:%d, topic \"%s\", qos %d%s%s",
                  settings.address.host.c_str(), settings.address.port, settings.topic.c_str(),
                  settings.qos, settings.username.empty() ? "" : ", with a login",
                  settings.ca_file.empty() ? "" : ", over TLS");

  kspublish::PublisherEvents events;
  events.warning = [self](const std::string& text) {
    GST_ELEMENT_WARNING(self, RESOURCE, WRITE, ("%s", text.c_str()), (nullptr));
  };
  events.fatal = [self](const std::string& text) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_WRITE, ("%s", text.c_str()), (nullptr));
  };
  auto publisher = std::make_shared<kspublish::Publisher>(std::move(settings), std::move(events));
  if (!publisher->start(&error)) {
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("%s", error.c_str()), (nullptr));
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(self->state->lock);
  self->state->publisher = std::move(publisher);
  self->state->frame = 0;
  self->state->source_known = false;
  self->state->source.clear();
  return TRUE;
}

static gboolean ks_meta_publish_stop(GstBaseTransform* trans) {
  KsMetaPublish* self = KS_META_PUBLISH(trans);
  std::shared_ptr<kspublish::Publisher> publisher;
  {
    std::lock_guard<std::mutex> hold(self->state->lock);
    publisher.swap(self->state->publisher);
  }
  if (publisher) publisher->stop();
  return TRUE;
}

static GstFlowReturn ks_meta_publish_transform_ip(GstBaseTransform* trans, GstBuffer* buffer) {
  KsMetaPublish* self = KS_META_PUBLISH(trans);
  GST_OBJECT_LOCK(self);
  const bool publish_empty = self->publish_empty;
  const guint max_queue = self->max_queue;
  GST_OBJECT_UNLOCK(self);
  PublishState& state = *self->state;
  std::lock_guard<std::mutex> hold(state.lock);
  if (!state.publisher) return GST_FLOW_FLUSHING;
  // The error is on the bus already.
  if (state.publisher->failed()) return GST_FLOW_ERROR;
  if (!state.source_known) {
    state.source = upstream_source_name(trans);
    state.source_known = true;
  }
  std::string document;
  size_t rois = 0;
  try {
    document = kspublish::frame_document(state.frame, state.source, buffer, &rois);
  } catch (const std::exception& e) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Could not write the results as JSON"),
                      ("%s", e.what()));
    return GST_FLOW_ERROR;
  }
  ++state.frame;
  if (rois == 0 && !publish_empty) return GST_FLOW_OK;
  if (state.publisher->enqueue(std::move(document))) {
    GST_ELEMENT_WARNING(self, RESOURCE, WRITE,
                        ("The queue for the broker is full; the oldest messages are dropped"),
                        ("max-queue is %u", max_queue));
  }
  return GST_FLOW_OK;
}

static gboolean ks_meta_publish_sink_event(GstBaseTransform* trans, GstEvent* event) {
  KsMetaPublish* self = KS_META_PUBLISH(trans);
  if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
    std::shared_ptr<kspublish::Publisher> publisher;
    {
      std::lock_guard<std::mutex> hold(self->state->lock);
      publisher = self->state->publisher;
    }
    if (publisher && !publisher->failed()) {
      const size_t left = publisher->drain(kDrainLimit);
      const uint64_t dropped = publisher->dropped();
      if (left > 0 || dropped > 0) {
        GST_ELEMENT_WARNING(self, RESOURCE, WRITE,
                            ("At the end of the stream %" G_GSIZE_FORMAT
                             " message(s) were still waiting for the broker and %" G_GUINT64_FORMAT
                             " had been dropped",
                             left, dropped),
                            (nullptr));
      }
    }
  }
  return GST_BASE_TRANSFORM_CLASS(ks_meta_publish_parent_class)->sink_event(trans, event);
}

static void ks_meta_publish_finalize(GObject* object) {
  KsMetaPublish* self = KS_META_PUBLISH(object);
  for (guint prop = PROP_ADDRESS; prop <= PROP_KEY_FILE; ++prop) {
    if (gchar** field = string_field(self, prop)) g_free(*field);
  }
  delete self->state;
  G_OBJECT_CLASS(ks_meta_publish_parent_class)->finalize(object);
}

static void install_string(GObjectClass* klass, guint id, const char* name, const char* nick,
                           const char* blurb, const char* default_value,
                           GParamFlags access = G_PARAM_READWRITE) {
  g_object_class_install_property(
      klass, id,
      g_param_spec_string(
          name, nick, blurb, default_value,
          static_cast<GParamFlags>(access | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));
}

static void ks_meta_publish_class_init(KsMetaPublishClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
  gobject_class->set_property = ks_meta_publish_set_property;
  gobject_class->get_property = ks_meta_publish_get_property;
  gobject_class->finalize = ks_meta_publish_finalize;
  trans_class->start = ks_meta_publish_start;
  trans_class->stop = ks_meta_publish_stop;
  trans_class->transform_ip = ks_meta_publish_transform_ip;
  trans_class->sink_event = ks_meta_publish_sink_event;

  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                              GST_PARAM_MUTABLE_READY);
  install_string(gobject_class, PROP_ADDRESS, "address", "Address",
                 "Broker to publish to, as host:port ([address]:port for IPv6)", kDefaultAddress);
  install_string(gobject_class, PROP_TOPIC, "topic", "Topic",
                 "Topic to publish to (unset: kestrom/<element name>)", nullptr);
  install_string(gobject_class, PROP_CLIENT_ID, "client-id", "Client ID",
                 "MQTT client identifier (unset: one made up by the client library)", nullptr);
  g_object_class_install_property(
      gobject_class, PROP_QOS,
      g_param_spec_int("qos", "QoS",
                       "MQTT quality of service: 0 at most once, 1 at least once, 2 exactly once",
                       0, 2, kDefaultQos, flags));
  install_string(gobject_class, PROP_USERNAME, "username", "User name",
                 "User name to log in to the broker with (unset: no login)", nullptr);
  // Write-only, so that no property dump shows it.
  install_string(gobject_class, PROP_PASSWORD, "password", "Password",
                 "Password to log in to the broker with", nullptr, G_PARAM_WRITABLE);
  install_string(gobject_class, PROP_CA_FILE, "ca-file", "CA file",
                 "PEM certificate of the authority that signed the broker's (set: TLS)", nullptr);
  install_string(gobject_class, PROP_CERT_FILE, "cert-file", "Certificate file",
                 "PEM client certificate, for brokers that ask for one", nullptr);
  install_string(gobject_class, PROP_KEY_FILE, "key-file", "Key file",
                 "PEM private key of the client certificate", nullptr);
  g_object_class_install_property(
      gobject_class, PROP_MAX_QUEUE,
      g_param_spec_uint("max-queue", "Maximum queue",
                        "Messages held while the broker is away; beyond it the oldest are dropped",
                        1, 1000000, kDefaultMaxQueue, flags));
  g_object_class_install_property(
      gobject_class, PROP_KEEP_ALIVE,
      g_param_spec_uint("keep-alive", "Keep-alive",
                        "Seconds between keep-alive pings while nothing else is sent", 5, 65535,
                        kDefaultKeepAlive, flags));
  g_object_class_install_property(
      gobject_class, PROP_PUBLISH_EMPTY,
      g_param_spec_boolean("publish-empty", "Publish empty frames",
                           "Publish a document for frames without results too", FALSE, flags));

  gst_element_class_set_static_metadata(
      element_class, "Inference result publisher", "Filter/Analyzer/Network",
      "Passes buffers through and publishes their regions of interest as JSON to an MQTT broker",
      "Kestrom <support@kestrom.com>");
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_add_static_pad_template(element_class, &sink_template);
}

static void ks_meta_publish_init(KsMetaPublish* self) {
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
  self->address = g_strdup(kDefaultAddress);
  self->topic = nullptr;
  self->client_id = nullptr;
  self->username = nullptr;
  self->password = nullptr;
  self->ca_file = nullptr;
  self->cert_file = nullptr;
  self->key_file = nullptr;
  self->qos = kDefaultQos;
  self->max_queue = kDefaultMaxQueue;
  self->keep_alive = kDefaultKeepAlive;
  self->publish_empty = FALSE;
  self->state = new PublishState();
}
