#include "orrery_client/gateway/listen.hpp"

#include <arpa/inet.h>

#include <charconv>

#include <fmt/format.h>

#include "base/text.hpp"

namespace orrery_client::gateway {

std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') {
    return std::nullopt;
  }
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return port;
}

std::expected<ListenAddress, std::string> listen_address(
    const std::optional<std::string>& listen, const std::optional<std::string>& port_variable) {
  if (!listen) {
    std::uint16_t port = kDefaultGatewayPort;
    if (port_variable) {
      if (auto parsed = port_number(*port_variable); parsed && *parsed != 0) {
        port = *parsed;
      }
    }
    return ListenAddress{"127.0.0.1", port, false};
  }
  const std::string& text = *listen;
  const auto syntax = [&text] {
    return fmt::format("--listen {}: invalid socket address syntax", base::debug_quoted(text));
  };
  ListenAddress address;
  std::string_view port_text;
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string::npos) {
      return std::unexpected(syntax());
    }
    address.ip = text.substr(1, close - 1);
    port_text = std::string_view(text).substr(close + 2);
    address.v6 = true;
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
      return std::unexpected(syntax());
    }
    address.ip = text.substr(0, colon);
    port_text = std::string_view(text).substr(colon + 1);
  }
  // A socket address port has no sign.
  auto port = port_text.starts_with('+') ? std::nullopt : port_number(port_text);
  if (!port) {
    return std::unexpected(syntax());
  }
  address.port = *port;
  unsigned char bytes[16] = {};
  if (address.v6) {
    if (inet_pton(AF_INET6, address.ip.c_str(), bytes) != 1) {
      return std::unexpected(syntax());
    }
    const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (!std::equal(std::begin(bytes), std::end(bytes), std::begin(loopback))) {
      return std::unexpected(fmt::format(kListenNotLoopback, text));
    }
    return address;
  }
  if (inet_pton(AF_INET, address.ip.c_str(), bytes) != 1) {
    return std::unexpected(syntax());
  }
  if (bytes[0] != 127) {
    return std::unexpected(fmt::format(kListenNotLoopback, text));
  }
  return address;
}

bool forwards_to_itself(std::string_view upstream_origin, std::uint16_t listen_port) {
  const auto colon = upstream_origin.rfind(':');
  if (colon == std::string_view::npos) {
    return false;
  }
  const auto port = port_number(upstream_origin.substr(colon + 1));
  return port && *port == listen_port;
}

}  // namespace orrery_client::gateway
