// "host:port" as the "address" property takes it.
#pragma once

#include <string>

namespace kspublish {

struct BrokerAddress {
  std::string host;
  int port = 1883;
};

// "host", "host:port" or "[v6 address]:port"; false with `error` set when the
// text names no host or its port is not 1..65535.
bool parse_broker_address(const std::string& text, BrokerAddress* out, std::string* error);

}  // namespace kspublish
