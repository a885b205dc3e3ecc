#include "mqtt_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace kstest {

namespace {

// A port the system just gave out; the broker binds it a moment later, and a
// start that loses the race is tried again on another one.
int free_loopback_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

bool accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Runs `args` with its output appended to `log`. The child is killed when
// the thread that started it ends, so that a test that dies (a sanitizer
// halting on an error, a time-out) leaves no broker behind.
pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Only async-signal-safe calls between fork and exec.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (in < 0 || out < 0) _exit(127);
  dup2(in, 0);
  dup2(out, 1);
  dup2(out, 2);
  execve(argv[0], argv.data(), environ);
  _exit(127);
}

}  // namespace

int run_command(const std::string& command, const std::string& log) {
  pid_t pid = spawn({"/bin/sh", "-c", command}, log);
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

MqttBroker::MqttBroker(std::string config, bool persistent)
    : config_(std::move(config)), persistent_(persistent) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ks-mqtt-broker-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) != nullptr) dir_ = buffer.data();
  // The broker drops root for its "user": keep it the test's own user, who
  // owns the folder.
  chmod(dir_.c_str(), 0755);
}

MqttBroker::~MqttBroker() {
  stop();
  if (!dir_.empty()) run_command("rm -rf '" + dir_ + "'", "/dev/null");
}

bool MqttBroker::save() {
  if (pid_ < 0) return false;
  const std::string file = dir_ + "/mosquitto.db";
  unlink(file.c_str());
  ::kill(pid_, SIGUSR1);
  // The broker writes a new file and renames it: once it is there, it is whole.
  const auto deadline = std::chrono::steady_clock::now() + kBrokerWait;
  struct stat st;
  while (stat(file.c_str(), &st) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool MqttBroker::launch(std::string* error) {
  const passwd* user = getpwuid(getuid());
  std::ofstream conf(dir_ + "/mosquitto.conf");
  conf << "listener " << port_ << " 127.0.0.1\n"
       << "user " << (user != nullptr ? user->pw_name : "root") << "\n"
       << "log_dest stdout\n"
       << "log_type all\n"
       // A subscriber that falls behind many publishers loses nothing.
       << "max_queued_messages 0\n";
  if (persistent_) {
    // Saved only when asked (save()) and at exit.
    conf << "persistence true\n"
         << "persistence_location " << dir_ << "/\n"
         << "autosave_interval 0\n";
  }
  if (config_.find("password_file") == std::string::npos) conf << "allow_anonymous true\n";
  conf << replace_all(config_, "@DIR@", dir_) << "\n";
  conf.close();
  pid_ = spawn({"/usr/sbin/mosquitto", "-c", dir_ + "/mosquitto.conf"}, dir_ + "/broker.log");
  if (pid_ < 0) {
    *error = "could not start /usr/sbin/mosquitto";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kBrokerWait;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *error = "mosquitto ended at start; see " + dir_ + "/broker.log";
      return false;
    }
    if (accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "mosquitto did not take connections on port " + std::to_string(port_);
  return false;
}

bool MqttBroker::start(std::string* error) {
  if (dir_.empty()) {
    *error = "no folder for the broker";
    return false;
  }
  if (port_ != 0) return launch(error);
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_loopback_port();
    if (port_ != 0 && launch(error)) return true;
  }
  return false;
}

void MqttBroker::kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void MqttBroker::stop() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

MqttSubscriber::MqttSubscriber(int port, std::string topic, std::string client_id,
                               SubscriberLogin login)
    : topic_(std::move(topic)) {
  mosquitto_lib_init();
  mosq_ = mosquitto_new(client_id.c_str(), false, this);
  if (mosq_ == nullptr) return;
  mosquitto_connect_callback_set(mosq_, on_connect);
  mosquitto_subscribe_callback_set(mosq_, on_subscribe);
  mosquitto_message_callback_set(mosq_, on_message);
  mosquitto_reconnect_delay_set(mosq_, 1, 2, false);
  if (!login.username.empty()) {
    mosquitto_username_pw_set(mosq_, login.username.c_str(), login.password.c_str());
  }
  if (!login.ca_file.empty()) {
    mosquitto_tls_set(mosq_, login.ca_file.c_str(), nullptr,
                      login.cert_file.empty() ? nullptr : login.cert_file.c_str(),
                      login.key_file.empty() ? nullptr : login.key_file.c_str(), nullptr);
  }
  mosquitto_connect_async(mosq_, "127.0.0.1", port, 60);
  mosquitto_loop_start(mosq_);
}

MqttSubscriber::~MqttSubscriber() {
  if (mosq_ == nullptr) return;
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

bool MqttSubscriber::wait_subscribed() {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, kBrokerWait, [this] { return subscribed_; });
}

std::vector<std::string> MqttSubscriber::messages() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return messages_;
}

void MqttSubscriber::on_connect(mosquitto* mosq, void* user, int rc) {
  auto* self = static_cast<MqttSubscriber*>(user);
  if (rc == 0) mosquitto_subscribe(mosq, nullptr, self->topic_.c_str(), 1);
}

void MqttSubscriber::on_subscribe(mosquitto*, void* user, int, int, const int*) {
  auto* self = static_cast<MqttSubscriber*>(user);
  std::lock_guard<std::mutex> hold(self->mutex_);
  self->subscribed_ = true;
  self->arrived_.notify_all();
}

void MqttSubscriber::on_message(mosquitto*, void* user, const mosquitto_message* message) {
  auto* self = static_cast<MqttSubscriber*>(user);
  std::lock_guard<std::mutex> hold(self->mutex_);
  self->messages_.emplace_back(static_cast<const char*>(message->payload),
                               static_cast<size_t>(message->payloadlen));
  self->arrived_.notify_all();
}

}  // namespace kstest
