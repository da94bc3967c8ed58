#include "local_gateway/direct/direct_switch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/safe_file.hpp"

namespace local_gateway::direct {

DirectSwitch::DirectSwitch(const std::filesystem::path& state_dir)
    : path_(state_dir / kSwitchFile) {}

bool DirectSwitch::enabled() const {
  std::error_code ec;
  if (std::filesystem::status(path_, ec).type() == std::filesystem::file_type::not_found) {
    return true;
  }
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const nlohmann::json value = nlohmann::json::parse(text.str(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    return false;
  }
  auto it = value.find("enabled");
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

std::expected<void, std::string> DirectSwitch::set(bool enabled,
                                                   std::string_view set_by,
                                                   std::int64_t now_ms) const {
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) {
    return std::unexpected(ec.message());
  }
  nlohmann::ordered_json doc;
  doc["enabled"] = enabled;
  doc["schema"] = std::string(kSwitchSchema);
  doc["setBy"] = std::string(set_by);
  doc["setAtMs"] = now_ms;
  std::filesystem::path temp = path_;
  temp.replace_extension(fmt::format("json.{}.tmp", ::getpid()));
  base::safe_file::Options options;
  options.temp_name = [name = temp.filename().native()](std::string_view, unsigned) {
    return name;
  };
  // The temporary name is fixed per process: a leftover of a killed writer is reused.
  options.reuse_stale_temp = true;
  const std::string text =
      doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  if (auto written = base::safe_file::replace(path_, text, options); !written) {
    return std::unexpected(std::string(std::strerror(written.error().os_error)));
  }
  return {};
}

}  // namespace local_gateway::direct
