#pragma once
// What a provider lane hands an agent and gets back from one turn: the Dezi MCP server it may
// use and the answer with the model the provider reported.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery_client::worker {

// The name under which agents see the Dezi's MCP server.
inline constexpr std::string_view kHandServerName = "orrery-hand";

// The Dezi MCP server given to an agent: the program, its arguments and, for the relay runtime,
// its extra settings as compact JSON (absent for the local Dezi). Plain value.
struct HandServer {
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> extra_json;
};

// The answer of one turn and the model the provider reported. Plain value.
struct TurnOutcome {
  std::string answer;
  std::optional<std::string> model;
};

inline constexpr std::string_view kHandMcpMode = "worker-hand-mcp";
inline constexpr std::string_view kJournalFile = "worker-hand-journal.jsonl";
inline constexpr std::string_view kFixedActionFile = "fixed-action-grant.json";
inline constexpr std::string_view kJournalOption = "--journal-file";
inline constexpr std::string_view kFixedActionOption = "--fixed-action-file";
inline constexpr std::string_view kRelayMcpFile = ".mcp.json";
inline constexpr std::string_view kReadRelayMcpFormat = "read the relay runtime's .mcp.json: {}";

// What the Worker Dezi server is allowed: the arguments that carry the instruction's grant.
struct HandAuthority {
  std::vector<std::string> args;
};

// The Worker Dezi MCP server run by `program` itself for an instruction: its mode, the
// authority's and the extra arguments, and the journal and fixed-action grant files in `run_dir`
// when they could be written (a failure drops the option and says so on standard error).
[[nodiscard]] HandServer local_hand_server(
    const std::filesystem::path& program,
    const HandAuthority& authority,
    const std::filesystem::path& run_dir,
    std::string_view instruction_id,
    const std::vector<std::string>& extra_args,
    const std::optional<std::string>& fixed_action_offer_json);

// The Dezi server entry of the relay runtime in `dir`/.mcp.json, with the entry as its extra
// settings. Error: "read the relay runtime's .mcp.json: ...".
[[nodiscard]] std::expected<HandServer, std::string> relay_hand_server(
    const std::filesystem::path& dir);

}  // namespace orrery_client::worker
