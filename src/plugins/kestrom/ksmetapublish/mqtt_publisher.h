// Sends text messages to an MQTT broker through libmosquitto from a thread
// of its own, so that the caller never waits on the network. Messages stay
// in a bounded queue until the broker has them (PUBACK/PUBCOMP, or written
// to the socket for QoS 0), so a broker that goes away and comes back gets
// every message the queue still held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "broker_address.h"

struct mosquitto;

namespace kspublish {

struct PublisherSettings {
  BrokerAddress address;
  std::string topic;
  std::string client_id;  // empty: the library makes one up
  int qos = 1;
  std::string username;  // empty: no login
  std::string password;
  std::string ca_file;  // empty: no TLS
  std::string cert_file;
  std::string key_file;
  size_t max_queue = 1000;
  int keep_alive = 60;
};

// Called on the publisher's thread. `warning` comes once per outage (or the
// first drop); `fatal` once, after which nothing more is sent.
struct PublisherEvents {
  std::function<void(const std::string&)> warning;
  std::function<void(const std::string&)> fatal;
};

class Publisher {
 public:
  Publisher(PublisherSettings settings, PublisherEvents events);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Checks what can be checked before connecting (the TLS files, the topic)
  // and starts the thread; false with `error` set otherwise.
  bool start(std::string* error);
  // Queues one message; beyond max_queue the oldest one goes. True when this
  // was the first message dropped.
  bool enqueue(std::string payload);
  // Waits until the broker has every queued message, the publisher has
  // failed or `limit` has passed; returns how many messages are left.
  size_t drain(std::chrono::milliseconds limit);
  // Ends the thread and the connection; what is left is discarded.
  void stop();

  bool failed() const;
  uint64_t dropped() const;
  uint64_t delivered() const;

 private:
  struct Message {
    uint64_t seq;
    std::string payload;
  };
  using Clock = std::chrono::steady_clock;

  void run();
  bool open_connection(std::string* why, bool* fatal);
  void close_connection();
  void publish_waiting(std::unique_lock<std::mutex>& lock);
  void requeue_in_flight();
  void outage(std::unique_lock<std::mutex>& lock, const std::string& what, const std::string& why);
  void fail(std::unique_lock<std::mutex>& lock, const std::string& why);
  size_t held_locked() const { return waiting_.size() + in_flight_.size() + publishing_; }
  std::string where() const;

  static void on_connect(mosquitto* mosq, void* self, int rc);
  static void on_publish(mosquitto* mosq, void* self, int mid);
  static void on_log(mosquitto* mosq, void* self, int level, const char* text);

  const PublisherSettings settings_;
  const PublisherEvents events_;
  std::thread thread_;
  // Only the publisher's thread touches the handle.
  mosquitto* mosq_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable wake_;     // the thread: stop, or a retry is due
  std::condition_variable drained_;  // drain(): queue empty or failed
  std::deque<Message> waiting_;
  std::map<int, Message> in_flight_;  // by message id
  size_t publishing_ = 0;             // taken from the queue, in mosquitto_publish
  int done_early_ = -1;               // message id acknowledged inside mosquitto_publish
  uint64_t next_seq_ = 0;
  uint64_t dropped_ = 0;
  uint64_t delivered_ = 0;
  bool stopping_ = false;
  bool connected_ = false;
  bool failed_ = false;
  bool in_outage_ = false;     // warned about the present outage
  int refused_ = -1;           // CONNACK code of a refused login
  std::string ssl_error_;      // the first OpenSSL error the library logged
  bool sent_connect_ = false;  // this connection got as far as CONNECT
  // Connections over TLS the broker closed after our CONNECT without an
  // answer, in a row: with TLS 1.3 a refused client certificate looks so.
  int tls_hangups_ = 0;
  std::chrono::milliseconds backoff_{0};
};

}  // namespace kspublish
