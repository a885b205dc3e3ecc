#include "broker_address.h"

#include <cstdlib>

namespace kspublish {

namespace {

bool parse_port(const std::string& digits, int* port) {
  if (digits.empty() || digits.size() > 5) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  const long value = std::strtol(digits.c_str(), nullptr, 10);
  if (value < 1 || value > 65535) return false;
  *port = static_cast<int>(value);
  return true;
}

}  // namespace

bool parse_broker_address(const std::string& text, BrokerAddress* out, std::string* error) {
  BrokerAddress parsed;
  std::string port_text;
  bool has_port = false;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) {
      *error = "Broker address \"" + text + "\" has no closing ']'";
      return false;
    }
    parsed.host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') {
        *error = "Broker address \"" + text + "\" has text after ']' that is not \":port\"";
        return false;
      }
      port_text = text.substr(close + 2);
      has_port = true;
    }
  } else {
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos && text.find(':') != colon) {
      *error = "Broker address \"" + text + "\": write an IPv6 address as [address]:port";
      return false;
    }
    parsed.host = text.substr(0, colon);
    if (colon != std::string::npos) {
      port_text = text.substr(colon + 1);
      has_port = true;
    }
  }
  if (parsed.host.empty()) {
    *error = "Broker address \"" + text + "\" names no host (expected host:port)";
    return false;
  }
  if (has_port && !parse_port(port_text, &parsed.port)) {
    *error = "Broker address \"" + text + "\" has no port 1..65535 after the host";
    return false;
  }
  *out = parsed;
  return true;
}

}  // namespace kspublish
