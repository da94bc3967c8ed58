#include "client_access/device.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/random.hpp"
#include "base/safe_file.hpp"

namespace client_access::device {
namespace {

namespace fs = std::filesystem;
using base::js::trim_unicode;
using nlohmann::json;
using nlohmann::ordered_json;

std::string normalize_endpoint(std::string_view base_url) {
  std::string_view text = trim_unicode(base_url);
  while (!text.empty() && text.back() == '/') {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// Parses JSON and refuses an object that names a key twice.
std::expected<json, std::string> parse_strict(const std::string& text) {
  std::vector<std::set<std::string>> open;
  std::string repeated;
  json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open.emplace_back();
    } else if (event == json::parse_event_t::object_end && !open.empty()) {
      open.pop_back();
    } else if (event == json::parse_event_t::key && !open.empty() &&
               !open.back().insert(parsed.get<std::string>()).second && repeated.empty()) {
      repeated = parsed.get<std::string>();
    }
    return true;
  };
  try {
    json doc = json::parse(text, check, true);
    if (!repeated.empty()) {
      return std::unexpected(fmt::format("duplicate field `{}`", repeated));
    }
    return doc;
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::string, std::string> required_string(const json& object,
                                                        const char* key,
                                                        std::string_view where) {
  const auto it = object.find(key);
  if (it == object.end()) {
    return std::unexpected(fmt::format("missing field `{}`{}", key, where));
  }
  if (!it->is_string()) {
    return std::unexpected(fmt::format("invalid type for `{}`{}, expected a string", key, where));
  }
  return it->get<std::string>();
}

std::expected<DeviceIdentity, std::string> parse_identity(const std::string& text) {
  auto doc = parse_strict(text);
  if (!doc) {
    return std::unexpected(std::move(doc.error()));
  }
  if (!doc->is_object()) {
    return std::unexpected("invalid type: expected struct DeviceIdentity");
  }
  DeviceIdentity identity;
  auto id = required_string(*doc, "local_device_id", "");
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  identity.local_device_id = std::move(*id);
  if (doc->contains("kind")) {
    auto kind = required_string(*doc, "kind", "");
    if (!kind) {
      return std::unexpected(std::move(kind.error()));
    }
    identity.kind = std::move(*kind);
  }
  if (auto reg = doc->find("orrery_registered"); reg != doc->end()) {
    if (!reg->is_boolean()) {
      return std::unexpected("invalid type for `orrery_registered`, expected a boolean");
    }
    identity.orrery_registered = reg->get<bool>();
  }
  if (auto bindings = doc->find("orrery_bindings"); bindings != doc->end()) {
    if (!bindings->is_array()) {
      return std::unexpected("invalid type for `orrery_bindings`, expected a sequence");
    }
    for (const auto& b : *bindings) {
      if (!b.is_object()) {
        return std::unexpected("invalid type in `orrery_bindings`: expected struct OrreryBinding");
      }
      OrreryBinding binding;
      const std::pair<const char*, std::string*> fields[] = {
          {"base_url", &binding.base_url},       {"tenant_id", &binding.tenant_id},
          {"device_id", &binding.device_id},     {"device_name", &binding.device_name},
          {"fingerprint", &binding.fingerprint}, {"status", &binding.status}};
      for (const auto& [key, target] : fields) {
        auto value = required_string(b, key, " in orrery_bindings");
        if (!value) {
          return std::unexpected(std::move(value.error()));
        }
        *target = std::move(*value);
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
  return doc.dump(2, ' ', false, ordered_json::error_handler_t::strict) + "\n";
}

std::expected<std::string, std::string> read_whole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  std::string out;
  std::array<char, 8192> buf{};
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(err)));
    }
    if (n == 0) {
      break;
    }
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string host_name() {
  std::array<char, 256> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) {
    return {};
  }
  return std::string(trim_unicode(buf.data()));
}

// The first `max` Unicode scalar values of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == max) {
        return text.substr(0, i);
      }
      ++count;
    }
  }
  return text;
}

}  // namespace

bool OrreryBinding::registered() const {
  return status == kRegisteredStatus && device_id.starts_with(kCloudDevicePrefix);
}

std::string_view local_kind() {
  return kLocalKind;
}

std::expected<DeviceIdentity, std::string> DeviceIdentity::load(const fs::path& path) {
  auto text = read_whole(path);
  if (!text) {
    return std::unexpected(
        fmt::format("cannot read device identity {}: {}", path.string(), text.error()));
  }
  auto identity = parse_identity(*text);
  if (!identity) {
    return std::unexpected(
        fmt::format("invalid device identity {}: {}", path.string(), identity.error()));
  }
  if (trim_unicode(identity->local_device_id).empty()) {
    return std::unexpected(
        fmt::format("invalid device identity {}: empty local_device_id", path.string()));
  }
  return identity;
}

std::expected<void, std::string> DeviceIdentity::write(const fs::path& home) const {
  const fs::path path = home / kDeviceFile;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    return std::unexpected(ec.message());
  }
  std::string bytes;
  try {
    bytes = serialize(*this);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("serialize device identity: {}", e.what()));
  }
  // Replaced whole (temporary sibling, flushed, renamed), so a crash never loses the id.
  if (auto written = base::safe_file::replace(path, bytes); !written) {
    return std::unexpected(std::string(std::strerror(written.error().os_error)));
  }
  return {};
}

std::expected<DeviceIdentity, std::string> DeviceIdentity::load_or_create(const fs::path& home,
                                                                          base::Random& random) {
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) {
    return std::unexpected(ec.message());
  }
  const fs::path path = home / kDeviceFile;
  struct stat meta {};
  if (::stat(path.c_str(), &meta) == 0) {
    return load(path);
  }
  DeviceIdentity identity;
  identity.local_device_id = base::uuid_v4(random);
  if (auto written = identity.write(home); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return identity;
}

std::optional<OrreryBinding> DeviceIdentity::binding_for(std::string_view base_url,
                                                         std::string_view tenant_id) const {
  const std::string wanted = normalize_endpoint(base_url);
  for (const auto& binding : orrery_bindings) {
    if (normalize_endpoint(binding.base_url) == wanted && binding.tenant_id == tenant_id) {
      return binding;
    }
  }
  return std::nullopt;
}

void DeviceIdentity::upsert_binding(OrreryBinding binding) {
  const std::string key = normalize_endpoint(binding.base_url);
  bool replaced = false;
  for (auto& known : orrery_bindings) {
    if (normalize_endpoint(known.base_url) == key && known.tenant_id == binding.tenant_id) {
      known = std::move(binding);
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    orrery_bindings.push_back(std::move(binding));
  }
  orrery_registered = false;
  for (const auto& known : orrery_bindings) {
    orrery_registered = orrery_registered || known.registered();
  }
}

json DeviceIdentity::public_view() const {
  for (const auto& binding : orrery_bindings) {
    if (binding.registered()) {
      return json{{"local_device_id", local_device_id},
                  {"kind", kind},
                  {"orrery_registered", true},
                  {"orrery_device_id", binding.device_id},
                  {"note", kRegisteredNote}};
    }
  }
  return json{{"local_device_id", local_device_id},
              {"kind", kind},
              {"orrery_registered", false},
              {"note", kLocalNote}};
}

std::string DeviceIdentity::default_device_name(std::string_view suffix) {
  std::string host = host_name();
  if (host.empty()) {
    host = std::string(kFallbackHostName);
  }
  return first_chars(fmt::format("{}-{}", host, suffix), kDeviceNameMaxChars);
}

}  // namespace client_access::device
