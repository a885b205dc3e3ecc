#include "mqtt_publisher.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace kspublish {

namespace {

constexpr std::chrono::milliseconds kFirstRetry{250};
constexpr std::chrono::milliseconds kLongestRetry{4000};
// Messages handed to the library at once; the rest wait in our queue, where
// the bound and the drop policy apply.
constexpr size_t kInFlightWindow = 100;
// How long one round of the network loop may wait for the socket: the
// latency of a message queued while the connection is idle.
constexpr int kLoopTimeoutMs = 10;
// How long a new connection may wait for the broker's CONNACK. A TLS 1.3
// broker that refuses the client certificate may leave libmosquitto waiting
// for an answer that never comes.
constexpr std::chrono::seconds kAnswerTimeout{5};
// Hang-ups after CONNECT over TLS that count as the broker refusing us.
constexpr int kTlsHangupsRefused = 2;

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

bool readable(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

std::string error_text(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

bool login_refusal(int connack) {
  // 3 is "server unavailable", which may pass; the others will not.
  return connack >= 0 && connack != 0 && connack != 3;
}

}  // namespace

Publisher::Publisher(PublisherSettings settings, PublisherEvents events)
    : settings_(std::move(settings)), events_(std::move(events)) {}

Publisher::~Publisher() { stop(); }

std::string Publisher::where() const {
  const std::string& host = settings_.address.host;
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(settings_.address.port);
}

bool Publisher::start(std::string* error) {
  if (mosquitto_pub_topic_check(settings_.topic.c_str()) != MOSQ_ERR_SUCCESS) {
    *error = "Topic \"" + settings_.topic +
             "\" cannot be published to (empty, too long, or with '+' or '#')";
    return false;
  }
  const bool tls =
      !settings_.ca_file.empty() || !settings_.cert_file.empty() || !settings_.key_file.empty();
  if (tls && settings_.ca_file.empty()) {
    *error = "TLS needs \"ca-file\", the certificate of the authority that signed the broker's";
    return false;
  }
  if (settings_.cert_file.empty() != settings_.key_file.empty()) {
    *error = "\"cert-file\" and \"key-file\" go together";
    return false;
  }
  for (const auto* file : {&settings_.ca_file, &settings_.cert_file, &settings_.key_file}) {
    if (!file->empty() && !readable(*file)) {
      *error = "Could not read the TLS file \"" + *file + "\": " + std::strerror(errno);
      return false;
    }
  }
  init_library();
  thread_ = std::thread(&Publisher::run, this);
  return true;
}

bool Publisher::enqueue(std::string payload) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failed_ || stopping_) return false;
  bool first_drop = false;
  if (held_locked() >= settings_.max_queue) {
    if (!waiting_.empty()) {
      waiting_.pop_front();
    } else if (!in_flight_.empty()) {
      // Its acknowledgement, if it comes, matches nothing any more.
      auto oldest = std::min_element(
          in_flight_.begin(), in_flight_.end(),
          [](const auto& a, const auto& b) { return a.second.seq < b.second.seq; });
      in_flight_.erase(oldest);
    }
    first_drop = dropped_++ == 0;
  }
  waiting_.push_back({next_seq_++, std::move(payload)});
  return first_drop;
}

size_t Publisher::drain(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  drained_.wait_for(lock, limit, [this] { return held_locked() == 0 || failed_; });
  return held_locked();
}

void Publisher::stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Publisher::failed() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return failed_;
}

uint64_t Publisher::dropped() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return dropped_;
}

uint64_t Publisher::delivered() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return delivered_;
}

bool Publisher::open_connection(std::string* why, bool* fatal) {
  *fatal = true;
  const char* id = settings_.client_id.empty() ? nullptr : settings_.client_id.c_str();
  // A clean session each time: what the broker had not acknowledged is sent
  // again from our own queue, not from the library's memory of the session.
  mosq_ = mosquitto_new(id, true, this);
  if (mosq_ == nullptr) {
    *why = std::string("Could not make an MQTT client: ") + std::strerror(errno);
    return false;
  }
  mosquitto_connect_callback_set(mosq_, on_connect);
  mosquitto_publish_callback_set(mosq_, on_publish);
  mosquitto_log_callback_set(mosq_, on_log);
  mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, static_cast<int>(kInFlightWindow));
  int rc;
  if (!settings_.username.empty()) {
    rc = mosquitto_username_pw_set(
        mosq_, settings_.username.c_str(),
        settings_.password.empty() ? nullptr : settings_.password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) {
      *why = "Could not use the user name: " + error_text(rc);
      return false;
    }
  }
  if (!settings_.ca_file.empty()) {
    rc = mosquitto_tls_set(mosq_, settings_.ca_file.c_str(), nullptr,
                           settings_.cert_file.empty() ? nullptr : settings_.cert_file.c_str(),
                           settings_.key_file.empty() ? nullptr : settings_.key_file.c_str(),
                           nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      *why = "Could not use the TLS files: " + error_text(rc);
      return false;
    }
  }
  rc = mosquitto_connect_async(mosq_, settings_.address.host.c_str(), settings_.address.port,
                               settings_.keep_alive);
  if (rc == MOSQ_ERR_SUCCESS) return true;
  *why = error_text(rc);
  *fatal = rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_NOMEM;
  if (rc == MOSQ_ERR_TLS) {
    std::lock_guard<std::mutex> hold(mutex_);
    *why = "TLS with the broker at " + where() +
           " failed: " + (ssl_error_.empty() ? *why : ssl_error_);
  }
  return false;
}

void Publisher::close_connection() {
  if (mosq_ == nullptr) return;
  mosquitto_destroy(mosq_);
  mosq_ = nullptr;
}

void Publisher::requeue_in_flight() {
  std::vector<Message> back;
  back.reserve(in_flight_.size());
  for (auto& entry : in_flight_) back.push_back(std::move(entry.second));
  in_flight_.clear();
  std::sort(back.begin(), back.end(),
            [](const Message& a, const Message& b) { return a.seq < b.seq; });
  for (auto it = back.rbegin(); it != back.rend(); ++it) waiting_.push_front(std::move(*it));
}

void Publisher::outage(std::unique_lock<std::mutex>& lock, const std::string& what,
                       const std::string& why) {
  backoff_ = in_outage_ ? std::min(backoff_ * 2, kLongestRetry) : kFirstRetry;
  if (in_outage_) return;
  in_outage_ = true;
  const std::string text = what + " the broker at " + where() + " (" + why + "); retrying";
  lock.unlock();
  if (events_.warning) events_.warning(text);
  lock.lock();
}

void Publisher::fail(std::unique_lock<std::mutex>& lock, const std::string& why) {
  // Reported before anyone can see the failure, so that the element's error
  // precedes any flow error or end of stream that follows from it.
  lock.unlock();
  if (events_.fatal) events_.fatal(why);
  lock.lock();
  failed_ = true;
  drained_.notify_all();
}

void Publisher::publish_waiting(std::unique_lock<std::mutex>& lock) {
  while (connected_ && !stopping_ && !waiting_.empty() && in_flight_.size() < kInFlightWindow) {
    Message message = std::move(waiting_.front());
    waiting_.pop_front();
    ++publishing_;
    done_early_ = -1;
    lock.unlock();
    int mid = 0;
    const int rc = mosquitto_publish(mosq_, &mid, settings_.topic.c_str(),
                                     static_cast<int>(message.payload.size()),
                                     message.payload.data(), settings_.qos, false);
    lock.lock();
    --publishing_;
    if (rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_OVERSIZE_PACKET) {
      // No broker takes it; keeping it would stall the queue.
      ++dropped_;
      continue;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      // The network loop sees the broken connection next.
      waiting_.push_front(std::move(message));
      return;
    }
    if (done_early_ == mid) {
      ++delivered_;
    } else {
      in_flight_.emplace(mid, std::move(message));
    }
  }
  if (held_locked() == 0) drained_.notify_all();
}

void Publisher::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  Clock::time_point retry_at = Clock::now();
  Clock::time_point attempt_started = Clock::now();
  while (!stopping_ && !failed_) {
    if (mosq_ == nullptr) {
      if (Clock::now() < retry_at) {
        wake_.wait_until(lock, retry_at, [this] { return stopping_; });
        continue;
      }
      ssl_error_.clear();
      sent_connect_ = false;
      refused_ = -1;
      lock.unlock();
      std::string why;
      bool fatal = false;
      const bool opened = open_connection(&why, &fatal);
      if (!opened) close_connection();
      lock.lock();
      if (!opened) {
        if (fatal) {
          fail(lock, why);
        } else {
          outage(lock, "Could not connect to", why);
          retry_at = Clock::now() + backoff_;
        }
        continue;
      }
      attempt_started = Clock::now();
    }
    publish_waiting(lock);
    lock.unlock();
    int rc = mosquitto_loop(mosq_, kLoopTimeoutMs, 1);
    std::string why = rc == MOSQ_ERR_SUCCESS ? std::string() : error_text(rc);
    lock.lock();
    const bool was_connected = connected_;
    std::string cause = why;
    if (rc == MOSQ_ERR_SUCCESS) {
      if (was_connected || Clock::now() - attempt_started < kAnswerTimeout) continue;
      rc = MOSQ_ERR_CONN_LOST;
      cause = why = "no answer within " + std::to_string(kAnswerTimeout.count()) + " s";
    } else if (!was_connected && rc == MOSQ_ERR_CONN_LOST) {
      // A refused TCP connection shows up only here, as a lost one.
      cause = "refused or closed before the broker answered";
    }
    connected_ = false;
    requeue_in_flight();
    lock.unlock();
    close_connection();
    lock.lock();
    if (login_refusal(refused_)) {
      fail(lock, "The broker at " + where() +
                     " refused the login: " + mosquitto_connack_string(refused_));
    } else if (!was_connected && (!ssl_error_.empty() || rc == MOSQ_ERR_TLS)) {
      fail(lock, "TLS with the broker at " + where() +
                     " failed: " + (ssl_error_.empty() ? why : ssl_error_));
    } else if (!was_connected && sent_connect_ && !settings_.ca_file.empty() &&
               ++tls_hangups_ >= kTlsHangupsRefused) {
      fail(lock, "TLS with the broker at " + where() +
                     " failed: the broker closed the connection or did not answer after the "
                     "TLS handshake, " +
                     std::to_string(tls_hangups_) +
                     " times in a row (does it refuse the client certificate?)");
    } else {
      outage(lock, was_connected ? "Lost the connection to" : "Could not connect to", cause);
      retry_at = Clock::now() + backoff_;
    }
  }
  connected_ = false;
  lock.unlock();
  if (mosq_ != nullptr) {
    mosquitto_disconnect(mosq_);
    close_connection();
  }
  lock.lock();
  drained_.notify_all();
}

void Publisher::on_connect(mosquitto*, void* user, int rc) {
  auto* self = static_cast<Publisher*>(user);
  std::lock_guard<std::mutex> hold(self->mutex_);
  if (rc == 0) {
    self->connected_ = true;
    self->in_outage_ = false;
    self->tls_hangups_ = 0;
  } else {
    self->refused_ = rc;
  }
}

void Publisher::on_publish(mosquitto*, void* user, int mid) {
  auto* self = static_cast<Publisher*>(user);
  std::lock_guard<std::mutex> hold(self->mutex_);
  auto it = self->in_flight_.find(mid);
  if (it != self->in_flight_.end()) {
    self->in_flight_.erase(it);
    ++self->delivered_;
  } else if (self->publishing_ > 0) {
    self->done_early_ = mid;
  }
  if (self->held_locked() == 0) self->drained_.notify_all();
}

void Publisher::on_log(mosquitto*, void* user, int level, const char* text) {
  if (text == nullptr) return;
  auto* self = static_cast<Publisher*>(user);
  if ((level & MOSQ_LOG_DEBUG) != 0 && std::strstr(text, "sending CONNECT") != nullptr) {
    std::lock_guard<std::mutex> hold(self->mutex_);
    self->sent_connect_ = true;
    return;
  }
  if ((level & MOSQ_LOG_ERR) == 0 || std::strncmp(text, "OpenSSL Error", 13) != 0) return;
  std::lock_guard<std::mutex> hold(self->mutex_);
  // The first one names the cause; the rest follow from it.
  if (self->ssl_error_.empty()) self->ssl_error_ = text;
}

}  // namespace kspublish
