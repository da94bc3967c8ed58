#include "orrery_client/worker/relay_mcp/in_process.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/js/utf8.hpp"
#include "orrery_client/worker/relay_mcp/runtime_file.hpp"
#include "orrery_client/worker/relay_mcp/schema.hpp"
#include "orrery_protocol/hand/tools.hpp"

namespace orrery_client::worker::relay_mcp::in_process {
namespace {

namespace js = base::js;
namespace hand = orrery_protocol::hand;
using js::JsArray;
using Outcome = std::expected<base::js::JsValue, Failure>;

Failure not_exposed(std::string_view name) {
  return Failure::coded(kErrorName, kToolUnknownCode,
                        fmt::format(fmt::runtime(kActionNotExposed), name));
}

// The first row of the tool table whose API action name is `name`.
const hand::HandToolSpec* action_row(std::string_view name) {
  for (const hand::HandToolSpec& row : hand::hand_tool_table()) {
    if (row.api_action && *row.api_action == name) {
      return &row;
    }
  }
  return nullptr;
}

// The state check of every action: the runtime state must be readable, not null and not
// blocked.
std::expected<void, Failure> check_runtime_state(const Server& server) {
  auto state = server.runtime_state();
  if (!state) {
    const Failure& f = state.error();
    return std::unexpected(Failure::unsupported(
        f.unsupported_reason ? *f.unsupported_reason : std::string(kStateUnreadableReason)));
  }
  if (state->is<std::nullptr_t>()) {
    return std::unexpected(Failure::unsupported(std::string(kStateNullReason)));
  }
  const base::js::JsValue* status = state->prop(kStatusKey);
  const std::string* status_text = status ? status->get_if<std::string>() : nullptr;
  if (status_text == nullptr || *status_text != kBlockedLocalStateCode) {
    return {};
  }
  const base::js::JsValue* code = state->prop(kCodeKey);
  const base::js::JsValue* message = state->prop(kMessageKey);
  return std::unexpected(Failure::coded(
      kErrorName, kBlockedLocalStateCode,
      fmt::format("{}: {}",
                  code != nullptr && code->truthy() ? code->to_js_string()
                                                    : std::string(kBlockedLocalStateCode),
                  message != nullptr && message->truthy() ? message->to_js_string()
                                                          : std::string(kPriorCallTerminal))));
}

// Replaces a string `arguments` member of external_mcp arguments by the object it encodes.
std::expected<void, Failure> parse_external_arguments(const base::js::JsValue& input,
                                                      base::js::JsValue& copy) {
  const base::js::JsValue* text = input.prop(kArgumentsKey);
  if (text == nullptr || !text->is<std::string>()) {
    return {};
  }
  auto parsed = js::parse(*text->get_if<std::string>());
  if (!parsed || !parsed->is<base::js::JsObject>()) {
    return std::unexpected(
        Failure::coded(kErrorName, kActionArgsInvalidCode, std::string(kExternalMcpArgsInvalid)));
  }
  copy.get_if<base::js::JsObject>()->set(kArgumentsKey, std::move(*parsed));
  return {};
}

Failure normalization_failure(Failure f) {
  if (f.unsupported_reason) {
    return f;
  }
  const bool unknown = f.has_code(kToolUnknownCode);
  return Failure::coded(kErrorName, unknown ? kToolUnknownCode : kActionArgsInvalidCode, f.text());
}

// A call ready to send, with the argument names normalization ignored.
struct PreparedAction {
  Prepared prepared;
  std::optional<std::vector<std::string>> ignored;
};

// Steps between the catalog check and the send: the argument copy, the external_mcp argument
// text, normalization, owner arguments, the instruction scope and the exact local lease.
std::expected<PreparedAction, Failure> prepare(const Server& server,
                                               const hand::HandToolSpec& row,
                                               const base::js::JsValue& arguments) {
  const std::string tool(row.name);
  base::js::JsValue args = arguments;
  if (tool == kExternalMcpTool) {
    if (auto parsed = parse_external_arguments(arguments, args); !parsed) {
      return std::unexpected(std::move(parsed.error()));
    }
  }
  auto normalized = schema::normalize(row, args, true);
  if (!normalized) {
    return std::unexpected(normalization_failure(std::move(normalized.error())));
  }
  args = std::move(normalized->arguments);
  server.browser_owner_args(tool, args);
  if (server.instruction_scoped()) {
    auto scoped = server.services().scope_tool_args(
        *server.context().prop(kContextInstructionScope), tool, std::move(args),
        server.context().prop(kContextWorkspaceRoot), server.lease_scope());
    if (!scoped) {
      return std::unexpected(std::move(scoped.error()));
    }
    args = std::move(*scoped);
  }
  auto lease = server.exact_local_lease();
  if (!lease) {
    return std::unexpected(std::move(lease.error()));
  }
  return PreparedAction{
      Prepared{std::move(args), std::move(*lease), tool, Latch::settled(), Latch::fresh()},
      std::move(normalized->ignored)};
}

// Shapes the Dezi's answer into the object the model receives.
Outcome shape(const Server& server, const PreparedAction& call, const base::js::JsValue& answer) {
  const std::string& tool = call.prepared.tool;
  auto spread_answer = spread(answer);
  if (!spread_answer) {
    return std::unexpected(std::move(spread_answer.error()));
  }
  spread_answer->remove(kCashExecutionKey);
  spread_answer->remove(kPhysicalTerminationKey);
  base::js::JsValue view(std::move(*spread_answer));
  if (server.instruction_scoped()) {
    auto filtered = server.services().scope_tool_result(
        *server.context().prop(kContextInstructionScope), tool, call.prepared, std::move(view));
    if (!filtered) {
      return std::unexpected(std::move(filtered.error()));
    }
    view = std::move(*filtered);
  }
  auto out = spread(view);
  if (!out) {
    return std::unexpected(std::move(out.error()));
  }
  if (tool == kReadFileTool) {
    const base::js::JsValue* content = view.prop(kContentKey);
    const std::size_t units =
        content != nullptr && content->truthy() ? js::utf16_length(content->to_js_string()) : 0;
    out->set(kCharsKey, units);
  }
  if (tool == kReadFileTool || tool == kListDirTool) {
    const base::js::JsValue* complete = view.prop(kCompleteKey);
    if (complete != nullptr && complete->is<bool>()) {
      out->set(kTruncatedKey, !*complete->get_if<bool>());
    }
  }
  if (call.ignored) {
    out->set(kIgnoredArgumentsKey, JsArray(call.ignored->begin(), call.ignored->end()));
  }
  if (tool == kReadImageTool) {
    return server.services().call_tool_result(tool, base::js::JsValue(std::move(*out)));
  }
  return base::js::JsValue(std::move(*out));
}

}  // namespace

std::expected<base::js::JsObject, Failure> spread(const base::js::JsValue& value) {
  auto out = value.spread();
  if (!out) {
    return std::unexpected(Failure::unsupported(std::move(out.error())));
  }
  return std::move(*out);
}

std::expected<HandActions, std::string> HandActions::open(const std::filesystem::path& runtime_dir,
                                                          std::shared_ptr<RelayServices> services) {
  auto text = secure_read((runtime_dir / kContextFile).string(), kContextFileLimit);
  if (!text) {
    return std::unexpected(std::string(kContextUnreadable));
  }
  auto context = js::parse(*text);
  if (!context) {
    return std::unexpected(std::string(kContextUnreadable));
  }
  const base::js::JsValue* root = context->prop(kLocalStateRootKey);
  if (root == nullptr || !root->is<std::string>()) {
    return std::unexpected(std::string(kNoLocalStateRoot));
  }
  auto server = std::make_shared<Server>(std::move(*context), (runtime_dir / kStateFile).string(),
                                         std::move(services));
  return HandActions(std::move(server));
}

boost::asio::awaitable<std::expected<void, Failure>> HandActions::refresh_catalog() const {
  co_return co_await server_->refresh_catalog();
}

boost::asio::awaitable<Outcome> HandActions::execute(std::string name,
                                                     base::js::JsValue arguments) const {
  if (auto state = check_runtime_state(*server_); !state) {
    co_return std::unexpected(std::move(state.error()));
  }
  Outcome outcome = co_await hand_action(std::move(name), std::move(arguments));
  if (outcome || !outcome.error().blocks_instruction()) {
    co_return outcome;
  }
  if (auto recorded = server_->set_blocked(outcome.error()); !recorded) {
    co_return std::unexpected(std::move(recorded.error()));
  }
  co_return outcome;
}

boost::asio::awaitable<Outcome> HandActions::hand_action(std::string name,
                                                         base::js::JsValue arguments) const {
  const hand::HandToolSpec* row = action_row(name);
  if (row == nullptr) {
    co_return std::unexpected(not_exposed(name));
  }
  if (auto refreshed = co_await refresh_catalog(); !refreshed) {
    co_return std::unexpected(std::move(refreshed.error()));
  }
  if (!server_->offers(row->name)) {
    co_return std::unexpected(not_exposed(name));
  }
  auto call = prepare(*server_, *row, arguments);
  if (!call) {
    co_return std::unexpected(std::move(call.error()));
  }
  auto answer = co_await server_->services().send(*server_, call->prepared);
  if (!answer) {
    co_return std::unexpected(std::move(answer.error()));
  }
  co_return shape(*server_, *call, *answer);
}

}  // namespace orrery_client::worker::relay_mcp::in_process
