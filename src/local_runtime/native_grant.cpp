#include "local_runtime/native_grant.hpp"

#include <unistd.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"

namespace local_runtime::native_grant {
namespace {

using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

std::filesystem::path grant_file(const std::filesystem::path& dir, std::string_view call_id) {
  return dir / (std::string(call_id) + ".json");
}

std::optional<std::uint64_t> read_u64(const Json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> grant_dir() {
  auto state = share_files::share_state_dir();
  if (!state) {
    return std::nullopt;
  }
  return *state / kGrantFolder;
}

std::optional<std::string> grant_json(const NativeGrant& grant) {
  const auto text_of = [](const std::filesystem::path& path) -> std::optional<std::string> {
    if (!base::js::is_valid_utf8(path.native())) {
      return std::nullopt;
    }
    return path.native();
  };
  const auto workspace = text_of(grant.workspace);
  if (!workspace) {
    return std::nullopt;
  }
  OJson out = OJson::object();
  out["workspace"] = *workspace;
  out["write"] = grant.write;
  if (grant.tools) {
    for (const auto& tool : *grant.tools) {
      if (!base::js::is_valid_utf8(tool)) {
        return std::nullopt;
      }
    }
    out["tools"] = *grant.tools;
  }
  if (grant.max_turns) {
    out["maxTurns"] = *grant.max_turns;
  }
  if (grant.hand_config) {
    const auto config = text_of(*grant.hand_config);
    if (!config) {
      return std::nullopt;
    }
    out["handConfig"] = *config;
  }
  out["expiresAtMs"] = grant.expires_at_ms;
  return out.dump();
}

std::optional<NativeGrant> parse_grant(std::string_view text) {
  const Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    return std::nullopt;
  }
  NativeGrant grant;
  const auto workspace = value.find("workspace");
  const auto write = value.find("write");
  const auto expires = value.find("expiresAtMs");
  if (workspace == value.end() || !workspace->is_string() || write == value.end() ||
      !write->is_boolean() || expires == value.end()) {
    return std::nullopt;
  }
  grant.workspace = workspace->get<std::string>();
  grant.write = write->get<bool>();
  const auto expires_ms = read_u64(*expires);
  if (!expires_ms) {
    return std::nullopt;
  }
  grant.expires_at_ms = *expires_ms;
  if (const auto tools = value.find("tools"); tools != value.end() && !tools->is_null()) {
    if (!tools->is_array()) {
      return std::nullopt;
    }
    std::vector<std::string> list;
    for (const auto& tool : *tools) {
      if (!tool.is_string()) {
        return std::nullopt;
      }
      list.push_back(tool.get<std::string>());
    }
    grant.tools = std::move(list);
  }
  if (const auto turns = value.find("maxTurns"); turns != value.end() && !turns->is_null()) {
    const auto n = read_u64(*turns);
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    grant.max_turns = static_cast<std::uint32_t>(*n);
  }
  if (const auto config = value.find("handConfig"); config != value.end() && !config->is_null()) {
    if (!config->is_string()) {
      return std::nullopt;
    }
    grant.hand_config = std::filesystem::path(config->get<std::string>());
  }
  return grant;
}

std::expected<void, share_files::IoError> leave(
    const std::filesystem::path& dir,
    std::string_view call_id,
    const std::filesystem::path& workspace,
    bool write,
    const std::optional<std::vector<std::string>>& tools,
    std::optional<std::uint32_t> max_turns,
    const std::optional<std::filesystem::path>& hand_config,
    std::chrono::system_clock::time_point now) {
  using share_files::IoError;
  using share_files::IoErrorCode;
  if (!share_files::is_plain_name(call_id)) {
    return std::unexpected(IoError{IoErrorCode::InvalidInput, 0, std::string(kCallIdNotPlain)});
  }
  NativeGrant grant{workspace, write,       tools,
                    max_turns, hand_config, share_files::unix_millis(now) + kGrantLifeMs};
  // Rendered before anything is created, so a grant that cannot be written leaves no file.
  const auto text = grant_json(grant);
  if (auto made = share_files::create_dirs(dir); !made) {
    return made;
  }
  if (auto made = share_files::make_private_dir(dir); !made) {
    return made;
  }
  if (!text) {
    return std::unexpected(IoError{IoErrorCode::Other, 0, std::string(kNotUtf8Path)});
  }
  return share_files::create_exclusive(grant_file(dir, call_id), *text);
}

std::optional<NativeGrant> take(const std::filesystem::path& dir,
                                std::string_view call_id,
                                std::chrono::system_clock::time_point now) {
  if (!share_files::is_plain_name(call_id)) {
    return std::nullopt;
  }
  const auto path = grant_file(dir, call_id);
  const auto text = share_files::read_file(path);
  if (!text) {
    return std::nullopt;
  }
  // Deleting first spends the grant: of two takers only the one whose deletion succeeds goes on.
  if (::unlink(path.c_str()) != 0) {
    return std::nullopt;
  }
  auto grant = parse_grant(*text);
  if (!grant || share_files::unix_millis(now) >= grant->expires_at_ms) {
    return std::nullopt;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(grant->workspace, ec)) {
    return std::nullopt;
  }
  return grant;
}

void withdraw(const std::filesystem::path& dir, std::string_view call_id) {
  if (share_files::is_plain_name(call_id)) {
    ::unlink(grant_file(dir, call_id).c_str());
  }
}

}  // namespace local_runtime::native_grant
