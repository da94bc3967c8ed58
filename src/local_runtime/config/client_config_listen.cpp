// The management API's listen address: its default and the loopback rule.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/text.hpp"
#include "local_runtime/config/client_config.hpp"

namespace local_runtime::config {
namespace {

std::expected<std::uint16_t, bool> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) {
    return std::unexpected(false);
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) {
    return std::unexpected(false);
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string ListenAddress::to_string() const {
  return ipv6 ? fmt::format("[{}]:{}", ip, port) : fmt::format("{}:{}", ip, port);
}

std::string default_listen() {
  return std::string(kDefaultListen);
}

std::expected<ListenAddress, RuntimeError> loopback_listen(std::string_view text) {
  const std::string_view value = base::trim_ascii(text);
  const auto form_error = [] {
    return std::unexpected(config_error(std::string(kListenFormMessage)));
  };
  ListenAddress address;
  if (!value.empty() && value.front() == '[') {
    const auto close = value.find(']');
    if (close == std::string_view::npos || close + 1 >= value.size() || value[close + 1] != ':') {
      return form_error();
    }
    const std::string host(value.substr(1, close - 1));
    in6_addr raw{};
    if (::inet_pton(AF_INET6, host.c_str(), &raw) != 1) {
      return form_error();
    }
    auto port = parse_port(value.substr(close + 2));
    if (!port) {
      return form_error();
    }
    std::array<char, INET6_ADDRSTRLEN> buf{};
    ::inet_ntop(AF_INET6, &raw, buf.data(), buf.size());
    address = ListenAddress{buf.data(), *port, true};
    if (!IN6_IS_ADDR_LOOPBACK(&raw)) {
      return std::unexpected(
          config_error(fmt::format(fmt::runtime(kListenNotLoopbackFormat), address.to_string())));
    }
    return address;
  }
  const auto colon = value.rfind(':');
  if (colon == std::string_view::npos) {
    return form_error();
  }
  const std::string host(value.substr(0, colon));
  in_addr raw{};
  if (host.find(':') != std::string::npos || ::inet_pton(AF_INET, host.c_str(), &raw) != 1) {
    return form_error();
  }
  auto port = parse_port(value.substr(colon + 1));
  if (!port) {
    return form_error();
  }
  std::array<char, INET_ADDRSTRLEN> buf{};
  ::inet_ntop(AF_INET, &raw, buf.data(), buf.size());
  address = ListenAddress{buf.data(), *port, false};
  const auto first_octet = reinterpret_cast<const unsigned char*>(&raw.s_addr)[0];
  if (first_octet != 127) {
    return std::unexpected(
        config_error(fmt::format(fmt::runtime(kListenNotLoopbackFormat), address.to_string())));
  }
  return address;
}

}  // namespace local_runtime::config
