#pragma once
// In-process Dezi actions of the API lanes: a lane's model asks for a Dezi action by name, and
// `HandActions::execute` checks it as the upstream Worker does, sends it as one Dezi tool call
// through the relay under the runtime's VidudOdede and shapes the answer for the model.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/js/value.hpp"
#include "orrery_client/worker/relay_mcp/failure.hpp"
#include "orrery_client/worker/relay_mcp/server.hpp"

namespace orrery_client::worker::relay_mcp::in_process {

// Runtime files of a relay runtime directory.
inline constexpr std::string_view kContextFile = "context.json";
inline constexpr std::string_view kStateFile = "state.json";
inline constexpr std::string_view kLocalStateRootKey = "localStateRoot";
// Refusals of `HandActions::open`.
inline constexpr std::string_view kContextUnreadable = "the runtime context could not be read back";
inline constexpr std::string_view kNoLocalStateRoot =
    "the runtime context names no local state root";
// Unsupported reasons of the runtime-state check.
inline constexpr std::string_view kStateUnreadableReason =
    "the runtime state is unreadable, which Node words itself";
inline constexpr std::string_view kStateNullReason =
    "the runtime state is null, which Node reads as a TypeError";
// Defaults of the blocked message: "<code>: <message>".
inline constexpr std::string_view kPriorCallTerminal = "prior remote call is terminal";
// "VidudOdede does not expose action" followed by the action name in double quotes.
inline constexpr std::string_view kActionNotExposed = "VidudOdede does not expose action \"{}\"";
inline constexpr std::string_view kExternalMcpArgsInvalid =
    "external_mcp arguments must be JSON object text";
// Tools and members the shaping treats specially.
inline constexpr std::string_view kExternalMcpTool = "external_mcp";
inline constexpr std::string_view kReadFileTool = "read_file";
inline constexpr std::string_view kReadImageTool = "read_image";
inline constexpr std::string_view kArgumentsKey = "arguments";
inline constexpr std::string_view kCashExecutionKey = "cashExecution";
inline constexpr std::string_view kPhysicalTerminationKey = "physicalTermination";
inline constexpr std::string_view kContentKey = "content";
inline constexpr std::string_view kCompleteKey = "complete";
inline constexpr std::string_view kCharsKey = "chars";
inline constexpr std::string_view kTruncatedKey = "truncated";
inline constexpr std::string_view kIgnoredArgumentsKey = "ignoredArguments";

// The JavaScript object spread `{...value}`: an object's members in order; an array's elements
// or a text's UTF-16 units under "0", "1", ...; an empty object otherwise. A text holding a
// character above U+FFFF would spread into lone surrogates, which this value model cannot hold:
// refused as unsupported.
[[nodiscard]] std::expected<base::js::JsObject, Failure> spread(const base::js::JsValue& value);

// A handle on the shared relay server of one runtime. Copies share the server; any number of
// tasks may run actions at once.
class HandActions {
public:
  // Opens the runtime directory: reads its private `context.json`, requires a string
  // `localStateRoot` and builds the server on it with the directory's `state.json` and the
  // given services. Errors are the refusal texts above.
  [[nodiscard]] static std::expected<HandActions, std::string> open(
      const std::filesystem::path& runtime_dir, std::shared_ptr<RelayServices> services);

  // A handle on an already opened server (shared with its other users).
  explicit HandActions(std::shared_ptr<Server> server) : server_(std::move(server)) {}

  [[nodiscard]] Server& server() const { return *server_; }

  // Runs one Dezi action: checks the runtime state, the action name and the offered catalog
  // (refreshed first), prepares the arguments (a copy; `arguments` is never changed), sends the
  // call and shapes the answer. A blocking failure after the state check is recorded in the
  // state file, so every later action of the runtime stops at its first check. Runs on the
  // caller's executor; suspends only in the catalog refresh and the send.
  [[nodiscard]] boost::asio::awaitable<std::expected<base::js::JsValue, Failure>> execute(
      std::string name, base::js::JsValue arguments) const;

  // Brings the server's offered catalog up to date.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, Failure>> refresh_catalog() const;

private:
  [[nodiscard]] boost::asio::awaitable<std::expected<base::js::JsValue, Failure>> hand_action(
      std::string name, base::js::JsValue arguments) const;

  std::shared_ptr<Server> server_;  // shared with the stdio server and other handles
};

}  // namespace orrery_client::worker::relay_mcp::in_process
