// A mosquitto broker of the test's own on a free loopback port, and a
// libmosquitto subscriber that collects what arrives.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace kstest {

// Generous: a loaded two-core machine under a sanitizer is slow.
constexpr std::chrono::seconds kBrokerWait{60};

// Runs `command` (through /bin/sh) and returns its exit status; its output
// goes to `log`.
int run_command(const std::string& command, const std::string& log);

class MqttBroker {
 public:
  // `config` holds extra lines for mosquitto.conf, with @DIR@ standing for
  // the broker's folder. With `persistent`, what save() wrote survives a
  // kill.
  explicit MqttBroker(std::string config = "", bool persistent = false);
  ~MqttBroker();
  MqttBroker(const MqttBroker&) = delete;
  MqttBroker& operator=(const MqttBroker&) = delete;

  // Starts the broker (on the port of the first start, once it has one) and
  // waits until it takes connections. False with the reason in `error`.
  bool start(std::string* error);
  // SIGKILL, and waits for the process to end.
  void kill();
  void stop();

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& dir() const { return dir_; }
  // A persistent broker writes what it holds (sessions, subscriptions,
  // queued messages) to disk now; false when it did not within kBrokerWait.
  bool save();

 private:
  bool launch(std::string* error);
  std::string dir_;
  std::string config_;
  bool persistent_;
  int port_ = 0;
  pid_t pid_ = -1;
};

struct SubscriberLogin {
  std::string username;
  std::string password;
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};

// Subscribes to `topic` at QoS 1 with a persistent session (clean_session
// false, fixed id), reconnecting by itself when the broker comes back.
class MqttSubscriber {
 public:
  MqttSubscriber(int port, std::string topic, std::string client_id,
                 SubscriberLogin login = SubscriberLogin());
  ~MqttSubscriber();
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

  // Waits until the subscription is granted (once).
  bool wait_subscribed();
  // Waits until `predicate(messages)` holds or kBrokerWait passes.
  template <typename Predicate>
  bool wait_for(Predicate predicate) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, kBrokerWait, [&] { return predicate(messages_); });
  }
  bool wait_count(size_t n) {
    return wait_for([n](const std::vector<std::string>& m) { return m.size() >= n; });
  }
  std::vector<std::string> messages() const;

 private:
  static void on_connect(mosquitto* mosq, void* self, int rc);
  static void on_subscribe(mosquitto* mosq, void* self, int mid, int count, const int* granted);
  static void on_message(mosquitto* mosq, void* self, const mosquitto_message* message);

  std::string topic_;
  mosquitto* mosq_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  bool subscribed_ = false;
  std::vector<std::string> messages_;
};

}  // namespace kstest
