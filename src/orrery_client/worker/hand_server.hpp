#pragma once
// What a provider lane hands an agent and gets back from one turn: the Dezi MCP server it may
// use and the answer with the model the provider reported.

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

}  // namespace orrery_client::worker
