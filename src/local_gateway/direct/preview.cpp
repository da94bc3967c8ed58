#include "local_gateway/direct/preview.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "base/safe_file.hpp"
#include "base/sha256.hpp"
#include "base/utf8_lossy.hpp"

namespace local_gateway::direct::preview {
namespace {

namespace fs = std::filesystem;

// The path's bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string folder_text(const fs::path& folder) {
  return base::utf8_lossy::decode(folder.native());
}

fs::path canonical_or_same(const fs::path& folder) {
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  return ec ? folder : canonical;
}

}  // namespace

fs::path target_path(const fs::path& state_dir, const fs::path& folder) {
  const std::string text = folder_text(folder);
  return state_dir / kTargetsFolder / (base::sha256_hex(text) + ".json");
}

std::expected<fs::path, std::string> announce(const fs::path& state_dir,
                                              const fs::path& folder,
                                              std::uint16_t port,
                                              std::int64_t now_ms) {
  if (port == 0) {
    return std::unexpected(std::string(kPortRange));
  }
  const fs::path root = canonical_or_same(folder);
  const fs::path target = target_path(state_dir, root);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    return std::unexpected(ec.message());
  }
  nlohmann::ordered_json doc;
  doc["port"] = port;
  doc["root"] = folder_text(root);
  doc["schema"] = std::string(kTargetSchema);
  doc["updatedAtMs"] = now_ms < 0 ? 0 : now_ms;
  fs::path temp = target;
  temp.replace_extension("json.tmp");
  base::safe_file::Options options;
  options.temp_name = [name = temp.filename().native()](std::string_view, unsigned) {
    return name;
  };
  // The temporary name is fixed: a leftover of a killed writer is reused.
  options.reuse_stale_temp = true;
  const std::string text =
      doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (auto written = base::safe_file::replace(target, text, options); !written) {
    return std::unexpected(std::string(std::strerror(written.error().os_error)));
  }
  return target;
}

std::expected<bool, std::string> withdraw(const fs::path& state_dir, const fs::path& folder) {
  std::error_code ec;
  const bool removed = fs::remove(target_path(state_dir, canonical_or_same(folder)), ec);
  if (ec) {
    return std::unexpected(ec.message());
  }
  return removed;
}

std::optional<std::uint16_t> resolve(const fs::path& state_dir, const fs::path& folder) {
  const fs::path root = canonical_or_same(folder);
  std::ifstream in(target_path(state_dir, root), std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return std::nullopt;
  }
  if (doc.value("schema", nlohmann::json()) != std::string(kTargetSchema) ||
      doc.value("root", nlohmann::json()) != folder_text(root)) {
    return std::nullopt;
  }
  auto port = doc.find("port");
  if (port == doc.end() || !port->is_number_integer() || *port <= 0 || *port > 65535) {
    return std::nullopt;
  }
  return port->get<std::uint16_t>();
}

}  // namespace local_gateway::direct::preview
