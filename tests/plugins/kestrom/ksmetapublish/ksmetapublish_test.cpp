// ksmetapublish through real GStreamer against a mosquitto broker of the
// test's own on the loopback interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inference_result.h"
#include "mqtt_broker.h"
#include "publish_pipeline.h"
#include "translator_results.h"

namespace {

using kstest::BusReport;
using kstest::MqttBroker;
using kstest::MqttSubscriber;
using kstest::PublishPipeline;
using Json = nlohmann::json;

#define START_BROKER(broker)                                    \
  do {                                                          \
    std::string broker_error;                                   \
    ASSERT_TRUE((broker).start(&broker_error)) << broker_error; \
  } while (0)

std::string publish_to(const MqttBroker& broker, const std::string& topic) {
  return "address=" + broker.address() + " topic=" + topic;
}

// Every frame number first..last-1 at least once, and no other.
bool frames_exactly(const std::vector<std::string>& messages, int64_t first, int64_t last) {
  std::set<int64_t> seen;
  for (int64_t f : kstest::frame_numbers(messages)) {
    if (f < first || f >= last) return false;
    seen.insert(f);
  }
  return static_cast<int64_t>(seen.size()) == last - first;
}

TEST(MetaPublishElement, PropertiesHaveTheirDefaultsAndTakeNull) {
  GstElement* e = gst_element_factory_make("ksmetapublish", "pub7");
  ASSERT_NE(e, nullptr) << "ksmetapublish is not in the plugin folder";
  gchar* address = nullptr;
  gchar* topic = nullptr;
  gint qos = -1;
  guint max_queue = 0, keep_alive = 0;
  g_object_get(e, "address", &address, "topic", &topic, "qos", &qos, "max-queue", &max_queue,
               "keep-alive", &keep_alive, nullptr);
  EXPECT_STREQ(address, "localhost:1883");
  EXPECT_EQ(topic, nullptr);
  EXPECT_EQ(qos, 1);
  EXPECT_EQ(max_queue, 1000u);
  EXPECT_EQ(keep_alive, 60u);
  g_free(address);
  // No dump of the element's properties shows the password.
  GParamSpec* password = g_object_class_find_property(G_OBJECT_GET_CLASS(e), "password");
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->flags & G_PARAM_READABLE, 0);
  for (const char* name : {"address", "topic", "client-id", "username", "password", "ca-file",
                           "cert-file", "key-file"}) {
    g_object_set(e, name, nullptr, nullptr);
  }
  g_object_get(e, "address", &address, nullptr);
  EXPECT_STREQ(address, "localhost:1883");
  g_free(address);
  gst_object_unref(e);
}

struct SettingsCase {
  const char* name;
  const char* properties;
  const char* error;
};

TEST(MetaPublishElement, BadSettingsAreElementErrorsAtStart) {
  const SettingsCase cases[] = {
      {"port out of range", "address=host:99999", "has no port 1..65535"},
      {"no host", "address=\"\"", "names no host"},
      {"wildcard topic", "topic=a/#", "cannot be published to"},
      {"certificate without authority", "cert-file=/dev/null key-file=/dev/null",
       "TLS needs \"ca-file\""},
      {"certificate without key", "ca-file=/dev/null cert-file=/dev/null", "go together"},
      {"missing authority file", "ca-file=/nonexistent/ca.pem",
       "Could not read the TLS file \"/nonexistent/ca.pem\""},
      {"password alone", "password=secret", "\"password\" needs \"username\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PublishPipeline p(c.properties);
    ASSERT_NE(p.publisher(), nullptr);
    const BusReport r = p.finish();
    EXPECT_TRUE(r.error_with(c.error)) << (r.errors.empty() ? "no error" : r.errors[0]);
    for (const auto& e : r.errors) EXPECT_EQ(e.find("secret"), std::string::npos) << e;
  }
}

// Runs `description` (with a ksmetapublish named "pub") to the end; the
// results of each frame that left the publisher in `frames`.
BusReport run_recorded(const std::string& description,
                       std::vector<std::vector<kestrom::ai::Result>>* frames) {
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
  if (err != nullptr) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return BusReport();
  }
  kstest::ResultRecorder recorder;
  EXPECT_TRUE(recorder.watch(pipeline, "pub"));
  const BusReport r = kstest::run_to_end(pipeline);
  gst_object_unref(pipeline);
  *frames = recorder.frames();
  return r;
}

TEST(MetaPublishBroker, ThousandFramesOfYoloResultsArriveCompleteAndInOrder) {
  MqttBroker broker;
  START_BROKER(broker);
  MqttSubscriber sub(broker.port(), "site/yolo", "yolo-reader");
  ASSERT_TRUE(sub.wait_subscribed());

  const std::string description =
      "videotestsrc num-buffers=1000 ! video/x-raw,format=RGB,width=64,height=64"
      " ! kstensorinject location=" KS_EXAMPLES_DIR
      "/yolo.f32 tensor-size=3549 loop=true"
      " ! kstrans_yolo class_num=2 blob_size=13 mask=\"(0,1,2)\""
      " anchor=\"(120,200),(200,120),(150,150)\" input_width=416 input_height=416"
      " threshold=0.8 label=" KS_SOURCE_DIR
      "/examples/labels/yolo.txt"
      " ! ksmetapublish name=pub " +
      publish_to(broker, "site/yolo") + " ! fakesink sync=false";
  std::vector<std::vector<kestrom::ai::Result>> results;
  const BusReport r = run_recorded(description, &results);
  EXPECT_TRUE(r.eos);
  EXPECT_TRUE(r.errors.empty()) << r.errors[0];
  EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
  ASSERT_EQ(results.size(), 1000u);
  for (const auto& frame : results) {
    ASSERT_EQ(frame.size(), 1u);
    ASSERT_NE(frame[0].boxes(), nullptr);
    ASSERT_FALSE(frame[0].boxes()->at(0).empty()) << "a frame without boxes publishes nothing";
  }

  // EOS waited for the broker to take them all.
  ASSERT_TRUE(sub.wait_count(1000));
  const auto messages = sub.messages();
  ASSERT_EQ(messages.size(), 1000u);
  for (size_t i = 0; i < messages.size(); ++i) {
    const Json doc = Json::parse(messages[i]);
    ASSERT_EQ(doc["frame"], i) << "out of order";
    EXPECT_EQ(doc["pts"], gst_util_uint64_scale(i, GST_SECOND, 30));
    EXPECT_EQ(doc["source"], "videotestsrc0");
    kstest::expect_rois_match(doc["rois"], results[i][0]);
    if (::testing::Test::HasFailure()) break;
  }
}

// Each kind of result, from a translator fed the example tensors.
struct TranslatorCase {
  const char* name;  // also the topic's last level
  int frames;
  const char* caps;
  const char* translator;  // the tensor source and the translator
};

TEST(MetaPublishBroker, EveryKindOfResultArrivesAsTheTranslatorMadeIt) {
  const TranslatorCase cases[] = {
      {"classifier", 4, "width=320,height=240",
       "kstensorinject location=" KS_EXAMPLES_DIR
       "/classifier.f32 tensor-size=5 ! kstrans_classifier class-num=5 "
       "label=" KS_SOURCE_DIR "/examples/labels/classifier.txt"},
      {"segment", 4, "width=320,height=240",
       "kstensorinject location=" KS_EXAMPLES_DIR
       "/segment.f32 tensor-size=192 ! kstrans_segment only-max-prob=true"
       " blob-width=16 blob-height=12 label=" KS_SOURCE_DIR "/examples/labels/segment.txt"},
      {"fcn", 4, "width=320,height=240",
       "kstensorinject location=" KS_EXAMPLES_DIR
       "/fcn.f32 tensor-size=144 ! kstrans_fcn class-num=3 blob-width=8"
       " blob-height=6 input-width=64 input-height=48 label=" KS_SOURCE_DIR
       "/examples/labels/fcn.txt"},
      {"posenet", 2, "width=448,height=448",
       "kstensorinject location=" KS_EXAMPLES_DIR
       "/pose.f32 ! kstrans_posenet blob-size=18,42 threshold=0.2"
       " save-body-parts=true"},
  };
  MqttBroker broker;
  START_BROKER(broker);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string topic = std::string("site/") + c.name;
    MqttSubscriber sub(broker.port(), topic, std::string("reader-") + c.name);
    ASSERT_TRUE(sub.wait_subscribed());
    const std::string description = "videotestsrc num-buffers=" + std::to_string(c.frames) +
                                    " ! video/x-raw,format=RGB," + c.caps + " ! " + c.translator +
                                    " ! ksmetapublish name=pub " + publish_to(broker, topic) +
                                    " ! fakesink sync=false";
    std::vector<std::vector<kestrom::ai::Result>> results;
    const BusReport r = run_recorded(description, &results);
    EXPECT_TRUE(r.eos);
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
    ASSERT_EQ(results.size(), static_cast<size_t>(c.frames));

    ASSERT_TRUE(sub.wait_count(results.size()));
    const auto messages = sub.messages();
    ASSERT_EQ(messages.size(), results.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const Json doc = Json::parse(messages[i]);
      EXPECT_EQ(doc["frame"], i);
      ASSERT_EQ(results[i].size(), 1u);
      kstest::expect_rois_match(doc["rois"], results[i][0]);
    }
  }
}

TEST(MetaPublishBroker, FramesWithoutResultsPublishNothingUnlessAsked) {
  MqttBroker broker;
  START_BROKER(broker);
  MqttSubscriber sub(broker.port(), "site/+", "empty-reader");
  ASSERT_TRUE(sub.wait_subscribed());
  for (const char* topic : {"site/quiet", "site/all"}) {
    SCOPED_TRACE(topic);
    const bool all = std::string(topic) == "site/all";
    PublishPipeline p(publish_to(broker, topic) + (all ? " publish-empty=true" : ""));
    ASSERT_TRUE(p.play());
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(p.push_frame(i, i % 2));
    const BusReport r = p.finish();
    EXPECT_TRUE(r.eos);
    EXPECT_TRUE(r.errors.empty());
  }
  // quiet: frames 1, 3, ..., 9; all: 0..9.
  ASSERT_TRUE(sub.wait_count(15));
  std::vector<int64_t> quiet, all;
  for (const auto& m : sub.messages()) {
    const Json doc = Json::parse(m);
    (doc["rois"].empty() || quiet.size() == 5 ? all : quiet).push_back(doc["frame"]);
  }
  EXPECT_EQ(quiet, (std::vector<int64_t>{1, 3, 5, 7, 9}));
  EXPECT_EQ(all, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(MetaPublishBroker, BrokerKilledAndRestartedLosesNothingWithQos1) {
  MqttBroker broker("", /*persistent=*/true);
  START_BROKER(broker);
  MqttSubscriber sub(broker.port(), "site/restart", "restart-reader");
  ASSERT_TRUE(sub.wait_subscribed());
  // The subscription survives the kill.
  ASSERT_TRUE(broker.save());

  // The default queue; 300 frames while the broker is away are ten seconds at
  // 30 frames per second.
  PublishPipeline p(publish_to(broker, "site/restart") + " qos=1");
  ASSERT_TRUE(p.play());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(p.push_frame(i));
  ASSERT_TRUE(sub.wait_for([](const auto& m) { return frames_exactly(m, 0, 100); }));

  broker.kill();
  for (int i = 100; i < 400; ++i) ASSERT_TRUE(p.push_frame(i));
  ASSERT_TRUE(p.wait_frames_out(400));
  START_BROKER(broker);
  for (int i = 400; i < 500; ++i) ASSERT_TRUE(p.push_frame(i));

  // At least once: duplicates may come, every frame must.
  EXPECT_TRUE(sub.wait_for([](const auto& m) { return frames_exactly(m, 0, 500); }));
  const BusReport r = p.finish();
  EXPECT_TRUE(r.eos);
  EXPECT_TRUE(r.errors.empty()) << r.errors[0];
  EXPECT_EQ(r.warnings_with("Lost the connection to the broker at " + broker.address()), 1u);
  EXPECT_EQ(r.warnings_with("dropped"), 0u);
}

TEST(MetaPublishBroker, BrokerDownAtStartAndFullQueueKeepTheNewestMessages) {
  MqttBroker broker("", /*persistent=*/true);
  START_BROKER(broker);
  MqttSubscriber sub(broker.port(), "site/late", "late-reader");
  ASSERT_TRUE(sub.wait_subscribed());
  // The subscription survives the kill.
  ASSERT_TRUE(broker.save());
  broker.kill();

  PublishPipeline p(publish_to(broker, "site/late") + " max-queue=10");
  ASSERT_TRUE(p.play());
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(p.push_frame(i));
  ASSERT_TRUE(p.wait_frames_out(50));
  START_BROKER(broker);

  EXPECT_TRUE(sub.wait_for([](const auto& m) { return frames_exactly(m, 40, 50); }));
  const BusReport r = p.finish();
  EXPECT_TRUE(r.eos);
  EXPECT_TRUE(r.errors.empty()) << r.errors[0];
  EXPECT_EQ(r.warnings_with("Could not connect to the broker at " + broker.address()), 1u);
  EXPECT_EQ(r.warnings_with("The queue for the broker is full"), 1u);
  EXPECT_EQ(r.warnings_with("0 message(s) were still waiting for the broker and 40 had been "
                            "dropped"),
            1u);
  EXPECT_TRUE(frames_exactly(sub.messages(), 40, 50));
}

TEST(MetaPublishBroker, EndOfStreamWaitsBoundedAndSaysHowManyWereLeft) {
  MqttBroker gone;
  START_BROKER(gone);
  gone.kill();
  PublishPipeline p(publish_to(gone, "site/nobody") + " max-queue=10");
  ASSERT_TRUE(p.play());
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(p.push_frame(i));
  const BusReport r = p.finish();
  EXPECT_TRUE(r.eos);
  EXPECT_TRUE(r.errors.empty()) << r.errors[0];
  EXPECT_EQ(r.warnings_with("10 message(s) were still waiting for the broker and 15 had been "
                            "dropped"),
            1u);
}

struct LoginCase {
  const char* name;
  const char* properties;
  bool publishes;
};

TEST(MetaPublishBroker, PasswordFileRightLoginPublishesWrongOneIsAnError) {
  MqttBroker broker("password_file @DIR@/passwd\n");
  ASSERT_EQ(kstest::run_command(
                "mosquitto_passwd -b -c '" + broker.dir() + "/passwd' kestrom 's3cret word'",
                broker.dir() + "/passwd.log"),
            0);
  START_BROKER(broker);
  kstest::SubscriberLogin login;
  login.username = "kestrom";
  login.password = "s3cret word";
  MqttSubscriber sub(broker.port(), "site/login", "login-reader", login);
  ASSERT_TRUE(sub.wait_subscribed());

  const LoginCase cases[] = {
      {"right login", "username=kestrom password=\"s3cret word\"", true},
      {"wrong password", "username=kestrom password=hunter2", false},
      {"unknown user", "username=mallory password=\"s3cret word\"", false},
      {"no login", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PublishPipeline p(publish_to(broker, "site/login") + " " + c.properties);
    ASSERT_TRUE(p.play());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(p.push_frame(i));
    const BusReport r = p.finish();
    if (c.publishes) {
      EXPECT_TRUE(r.eos);
      EXPECT_TRUE(r.errors.empty()) << r.errors[0];
      EXPECT_TRUE(sub.wait_for([](const auto& m) { return frames_exactly(m, 0, 5); }));
    } else {
      EXPECT_TRUE(r.error_with("The broker at " + broker.address() + " refused the login"))
          << (r.errors.empty() ? "no error" : r.errors[0]);
    }
    for (const auto& text : r.errors) {
      EXPECT_EQ(text.find("hunter2"), std::string::npos);
      EXPECT_EQ(text.find("s3cret"), std::string::npos);
    }
  }
  EXPECT_EQ(sub.messages().size(), 5u);
}

// A certificate authority, a broker certificate for 127.0.0.1 and a client
// certificate from it, and a second authority with a client certificate of
// its own, all made with openssl in `dir`.
bool make_certificates(const std::string& dir) {
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  std::string script = "set -e; cd '" + dir + "'; printf 'subjectAltName=IP:127.0.0.1\\n' > san;";
  for (const char* ca : {"ca", "other"}) {
    script += std::string(" openssl req -x509 -days 2") + key + " -keyout " + ca + ".key -out " +
              ca + ".crt -subj /CN=" + ca + "-authority;";
  }
  const char* leaves[][3] = {
      {"server", "ca", "-extfile san"}, {"client", "ca", ""}, {"stranger", "other", ""}};
  for (const auto& leaf : leaves) {
    const std::string name = leaf[0], ca = leaf[1];
    script += " openssl req" + key + " -keyout " + name + ".key -out " + name +
              ".csr -subj /CN=" + name + "; openssl x509 -req -days 2 -in " + name + ".csr -CA " +
              ca + ".crt -CAkey " + ca + ".key -CAcreateserial -out " + name + ".crt " + leaf[2] +
              ";";
  }
  return kstest::run_command(script, dir + "/openssl.log") == 0;
}

struct TlsCase {
  const char* name;
  const char* ca;
  const char* client;
  const char* error;  // nullptr: publishes
};

TEST(MetaPublishBroker, TlsRightCertificatesPublishWrongOnesAreAnError) {
  MqttBroker broker(
      "cafile @DIR@/ca.crt\ncertfile @DIR@/server.crt\nkeyfile @DIR@/server.key\n"
      "require_certificate true\n");
  ASSERT_TRUE(make_certificates(broker.dir())) << "see " << broker.dir() << "/openssl.log";
  START_BROKER(broker);
  const std::string dir = broker.dir() + "/";
  kstest::SubscriberLogin login;
  login.ca_file = dir + "ca.crt";
  login.cert_file = dir + "client.crt";
  login.key_file = dir + "client.key";
  MqttSubscriber sub(broker.port(), "site/tls", "tls-reader", login);
  ASSERT_TRUE(sub.wait_subscribed());

  const TlsCase cases[] = {
      {"right certificates", "ca", "client", nullptr},
      {"broker signed by an authority not trusted", "other", "client", "certificate verify failed"},
      {"client certificate from another authority", "ca", "stranger", "TLS with the broker at"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PublishPipeline p(publish_to(broker, "site/tls") + " ca-file=" + dir + c.ca +
                      ".crt cert-file=" + dir + c.client + ".crt key-file=" + dir + c.client +
                      ".key");
    ASSERT_TRUE(p.play());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(p.push_frame(i));
    // A refusal may take a few connection attempts to show.
    if (c.error != nullptr) {
      EXPECT_TRUE(p.wait_error());
    }
    const BusReport r = p.finish();
    if (c.error == nullptr) {
      EXPECT_TRUE(r.eos);
      EXPECT_TRUE(r.errors.empty()) << r.errors[0];
      EXPECT_TRUE(sub.wait_for([](const auto& m) { return frames_exactly(m, 0, 5); }));
    } else {
      EXPECT_TRUE(r.error_with(c.error)) << (r.errors.empty() ? "no error" : r.errors[0]);
    }
  }
  EXPECT_EQ(sub.messages().size(), 5u);
}

TEST(MetaPublishBroker, EightPipelinesAtOnceLoseNothing) {
  MqttBroker broker;
  START_BROKER(broker);
  MqttSubscriber sub(broker.port(), "site/eight/+", "eight-reader");
  ASSERT_TRUE(sub.wait_subscribed());
  constexpr int kPipelines = 8;
  constexpr int kFrames = 250;
  std::vector<std::unique_ptr<PublishPipeline>> pipelines;
  for (int i = 0; i < kPipelines; ++i) {
    pipelines.push_back(std::make_unique<PublishPipeline>(
        publish_to(broker, "site/eight/" + std::to_string(i)), "camera" + std::to_string(i)));
    ASSERT_TRUE(pipelines.back()->play());
  }
  for (int f = 0; f < kFrames; ++f) {
    for (auto& p : pipelines) ASSERT_TRUE(p->push_frame(f));
  }
  for (auto& p : pipelines) {
    const BusReport r = p->finish();
    EXPECT_TRUE(r.eos);
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
  }
  ASSERT_TRUE(sub.wait_count(kPipelines * kFrames));
  std::map<std::string, std::vector<int64_t>> frames;
  for (const auto& m : sub.messages()) {
    const Json doc = Json::parse(m);
    frames[doc["source"]].push_back(doc["frame"]);
  }
  ASSERT_EQ(frames.size(), static_cast<size_t>(kPipelines));
  std::vector<int64_t> expected(kFrames);
  for (int f = 0; f < kFrames; ++f) expected[f] = f;
  for (const auto& [source, got] : frames) EXPECT_EQ(got, expected) << source;
}

}  // namespace
