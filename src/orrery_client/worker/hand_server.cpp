#include "orrery_client/worker/hand_server.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/safe_file.hpp"

namespace orrery_client::worker {

namespace {

// Creates `dir` and writes `file` in it privately; the system error's text on failure.
std::optional<std::string> write_run_file(const std::filesystem::path& dir,
                                          std::string_view file,
                                          std::string_view bytes) {
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  if (made) {
    return made.message();
  }
  auto written = base::safe_file::replace(dir / file, bytes);
  if (!written) {
    return std::strerror(written.error().os_error);
  }
  return std::nullopt;
}

}  // namespace

HandServer local_hand_server(const std::filesystem::path& program,
                             const HandAuthority& authority,
                             const std::filesystem::path& run_dir,
                             std::string_view instruction_id,
                             const std::vector<std::string>& extra_args,
                             const std::optional<std::string>& fixed_action_offer_json) {
  HandServer server{program.string(), {std::string(kHandMcpMode)}, std::nullopt};
  server.args.insert(server.args.end(), authority.args.begin(), authority.args.end());
  server.args.insert(server.args.end(), extra_args.begin(), extra_args.end());
  if (auto problem = write_run_file(run_dir, kJournalFile, "")) {
    std::fprintf(stderr, "[worker] instruction %.*s: Dezi journal unavailable: %s\n",
                 static_cast<int>(instruction_id.size()), instruction_id.data(), problem->c_str());
  } else {
    server.args.insert(server.args.end(),
                       {std::string(kJournalOption), (run_dir / kJournalFile).string()});
  }
  if (fixed_action_offer_json) {
    if (auto problem = write_run_file(run_dir, kFixedActionFile, *fixed_action_offer_json)) {
      std::fprintf(stderr, "[worker] instruction %.*s: fixed-action grant unavailable: %s\n",
                   static_cast<int>(instruction_id.size()), instruction_id.data(),
                   problem->c_str());
    } else {
      server.args.insert(server.args.end(),
                         {std::string(kFixedActionOption), (run_dir / kFixedActionFile).string()});
    }
  }
  return server;
}

std::expected<HandServer, std::string> relay_hand_server(const std::filesystem::path& dir) {
  std::ifstream in(dir / kRelayMcpFile, std::ios::binary);
  if (!in) {
    return std::unexpected(fmt::format(fmt::runtime(kReadRelayMcpFormat), std::strerror(errno)));
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto document = nlohmann::json::parse(text, nullptr, false);
  const nlohmann::json::json_pointer pointer("/mcpServers/" + std::string(kHandServerName));
  if (document.is_discarded() || !document.contains(pointer) || !document.at(pointer).is_object()) {
    return std::unexpected(
        fmt::format(fmt::runtime(kReadRelayMcpFormat), "no orrery-hand server entry"));
  }
  const auto& entry = document.at(pointer);
  HandServer server;
  if (auto command = entry.find("command"); command != entry.end() && command->is_string()) {
    server.command = command->get<std::string>();
  }
  if (auto args = entry.find("args"); args != entry.end() && args->is_array()) {
    for (const auto& arg : *args) {
      if (arg.is_string()) {
        server.args.push_back(arg.get<std::string>());
      }
    }
  }
  server.extra_json = entry.dump();
  return server;
}

}  // namespace orrery_client::worker
