#pragma once
// The facts about this computer that the device loops report: host name, private IPv4
// addresses and the running bundle's version. Reads the system on every call and keeps no
// state; safe from any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/js/value.hpp"

namespace local_gateway::satellite::host {

// The operating system the device reports itself as running.
inline constexpr std::string_view kOsLinux = "linux";
// The bundle file holding the version, and the member read from it.
inline constexpr std::string_view kPackageJson = "package.json";
inline constexpr std::string_view kVersionKey = "version";
// At most this many private addresses are reported.
inline constexpr std::size_t kMaxNetworkAddresses = 8;

// What one presence report says about the computer.
struct HostFacts {
  std::string hostname;                        // empty when it cannot be read
  std::vector<std::string> network_addresses;  // private IPv4, ascending, at most 8
  base::js::JsValue bundle_version;            // null when unknown
};

// One IPv4 address of an interface that is up and running.
struct InterfaceAddress {
  std::string address;  // dotted decimal
  bool ipv4 = true;
  bool internal = false;  // a loopback interface
};

// Builds fresh facts on each call: current host name and addresses, and a copy of the version
// read once when `live_host_facts` ran. Callable from any thread, concurrently.
using HostFactsSource = std::function<HostFacts()>;

// Reads the bundle version of `bundle_dir` once and gives the source of fresh facts. Blocks on
// that one file read.
[[nodiscard]] HostFactsSource live_host_facts(
    const std::optional<std::filesystem::path>& bundle_dir);

// The truthy "version" of `package.json` in `bundle_dir` (a leading byte order mark ignored);
// null without a directory, when the file cannot be read or parsed, or when the version is not
// truthy. Blocks on file I/O.
[[nodiscard]] base::js::JsValue running_bundle_version(
    const std::optional<std::filesystem::path>& bundle_dir);

// The host name, or nothing when the system refuses it.
[[nodiscard]] std::optional<std::string> hostname();

// The IPv4 addresses of interfaces that are up and running, in the system's order; empty when
// the system cannot list them.
[[nodiscard]] std::vector<InterfaceAddress> interface_addresses();

// The private LAN addresses (10/8, 172.16/12, 192.168/16) among non-internal IPv4 entries,
// without repeats, in byte-wise ascending order, at most kMaxNetworkAddresses. Address parts are
// read with JavaScript's Number(), so "0x0a" and "1e1" count as 10. Pure.
[[nodiscard]] std::vector<std::string> local_network_addresses(
    const std::vector<InterfaceAddress>& addresses);

// JavaScript's string-to-number conversion (U+0085 is not white space; 0x/0o/0b numerals above
// 2^64 - 1 are NaN; one "+" right after the prefix is accepted). Pure.
[[nodiscard]] double js_number(std::string_view text);

}  // namespace local_gateway::satellite::host
