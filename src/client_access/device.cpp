#include "client_access/device.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "client_access/text.hpp"

namespace client_access::device {
namespace {

using nlohmann::ordered_json;

std::expected<DeviceIdentity, std::string> parse_identity(const std::string& text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    return std::unexpected("expected a JSON object");
  }
  if (!doc.is_object()) {
    return std::unexpected("expected a JSON object");
  }
  DeviceIdentity identity;
  auto id = doc.find("local_device_id");
  if (id == doc.end() || !id->is_string()) {
    return std::unexpected("missing field `local_device_id`");
  }
  identity.local_device_id = id->get<std::string>();
  if (auto kind = doc.find("kind"); kind != doc.end()) {
    if (!kind->is_string()) {
      return std::unexpected("invalid type for `kind`, expected a string");
    }
    identity.kind = kind->get<std::string>();
  }
  if (auto reg = doc.find("orrery_registered"); reg != doc.end()) {
    if (!reg->is_boolean()) {
      return std::unexpected("invalid type for `orrery_registered`, expected a boolean");
    }
    identity.orrery_registered = reg->get<bool>();
  }
  if (auto bindings = doc.find("orrery_bindings"); bindings != doc.end()) {
    if (!bindings->is_array()) {
      return std::unexpected("invalid type for `orrery_bindings`, expected an array");
    }
    for (const auto& b : *bindings) {
      OrreryBinding binding;
      const std::pair<const char*, std::string*> fields[] = {
          {"base_url", &binding.base_url},       {"tenant_id", &binding.tenant_id},
          {"device_id", &binding.device_id},     {"device_name", &binding.device_name},
          {"fingerprint", &binding.fingerprint}, {"status", &binding.status}};
      for (const auto& [key, target] : fields) {
        if (!b.is_object() || !b.contains(key) || !b[key].is_string()) {
          return std::unexpected(fmt::format("missing field `{}` in orrery_bindings", key));
        }
        *target = b[key].get<std::string>();
      }
      identity.orrery_bindings.push_back(std::move(binding));
    }
  }
  return identity;
}

std::string serialize(const DeviceIdentity& identity) {
  ordered_json doc;
  doc["local_device_id"] = identity.local_device_id;
  doc["kind"] = identity.kind;
  doc["orrery_registered"] = identity.orrery_registered;
  doc["orrery_bindings"] = ordered_json::array();
  for (const OrreryBinding& b : identity.orrery_bindings) {
    doc["orrery_bindings"].push_back(ordered_json{{"base_url", b.base_url},
                                                  {"tenant_id", b.tenant_id},
                                                  {"device_id", b.device_id},
                                                  {"device_name", b.device_name},
                                                  {"fingerprint", b.fingerprint},
                                                  {"status", b.status}});
  }
  return doc.dump(2) + "\n";
}

}  // namespace

std::string random_uuid_v4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // The generator only fails when the system has no entropy source; nothing can go on.
    std::abort();
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string hex;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      hex += '-';
    }
    hex += fmt::format("{:02x}", b[i]);
  }
  return hex;
}

std::expected<DeviceIdentity, std::string> DeviceIdentity::load_or_create(
    const std::filesystem::path& home) {
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  if (ec) {
    return std::unexpected(ec.message());
  }
  const std::filesystem::path path = home / kDeviceFile;
  const auto examined = std::filesystem::status(path, ec);
  (void)examined;
  if (ec) {
    DeviceIdentity identity;
    identity.local_device_id = random_uuid_v4();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << serialize(identity);
    out.close();
    if (!out) {
      return std::unexpected(fmt::format("cannot write device identity {}", path.string()));
    }
    return identity;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) {
    return std::unexpected(
        fmt::format("cannot read device identity {}: {}", path.string(), "read failed"));
  }
  auto identity = parse_identity(text.str());
  if (!identity) {
    return std::unexpected(
        fmt::format("invalid device identity {}: {}", path.string(), identity.error()));
  }
  if (text::blank(identity->local_device_id)) {
    return std::unexpected(
        fmt::format("invalid device identity {}: empty local_device_id", path.string()));
  }
  return identity;
}

}  // namespace client_access::device
