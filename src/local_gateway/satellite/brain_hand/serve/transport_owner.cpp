#include "local_gateway/satellite/brain_hand/serve/transport_owner.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/canonical.hpp"
#include "local_gateway/satellite/brain_hand/serve/owner_ask.hpp"
#include "orrery_protocol/hand/permissions.hpp"
#include "orrery_protocol/hand/tools.hpp"

namespace local_gateway::satellite::brain_hand::serve::transport {
namespace {

using base::js::JsValue;
namespace hand = orrery_protocol::hand;

RunOutcome refusal(envelope::RemoteToolError error) {
  ExecFail failure;
  failure.kind = ExecFail::Kind::Refused;
  failure.refused = std::move(error);
  return std::unexpected(std::move(failure));
}

// The call's arguments in the channel form, read back as generic JSON; null when absent or when
// the text does not read back (undefined, lone surrogates).
nlohmann::json generic_args(const JsValue& call) {
  const JsValue* args = call.prop("args");
  if (args == nullptr) {
    return nullptr;
  }
  std::string text;
  base::js::write_channel(text, *args);
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? nlohmann::json(nullptr) : std::move(parsed);
}

// For an HTTP tool: ask only when the configured authority refuses the url's origin with
// authorization_required.
bool http_needs_owner(const nlohmann::json& args, const OwnerConfirmPorts& ports) {
  if (!args.is_object()) {
    return false;
  }
  const auto url = args.find("url");
  if (url == args.end() || !url->is_string()) {
    return false;
  }
  auto origin = hand::NetworkOrigin::parse(url->get_ref<const std::string&>());
  if (!origin || !ports.configured_authority) {
    return false;
  }
  auto authority = ports.configured_authority();
  if (!authority || !authority->has_value()) {
    return false;
  }
  auto verdict = (*authority)->authorize_network(*origin);
  return !verdict && verdict.error().code == hand::PermissionErrorCode::AuthorizationRequired;
}

}  // namespace

std::expected<RunOutcome, std::string> owner_confirmation(AdmittedRound& round,
                                                          const JsValue& call,
                                                          const envelope::RemoteToolError& refused,
                                                          const OwnerConfirmPorts& ports) {
  const JsValue* tool_value = call.prop("tool");
  const std::string tool = tool_value != nullptr && tool_value->is<std::string>()
                               ? *tool_value->get_if<std::string>()
                               : std::string();
  const std::vector<hand::Capability> capabilities = hand::required_capabilities(tool);
  if (tool == kBatchTool || capabilities.empty()) {
    return refusal(refused);
  }
  const nlohmann::json args = generic_args(call);
  if (hand::is_http(tool) && !http_needs_owner(args, ports)) {
    return refusal(refused);
  }

  const std::string lease_id(round.lease_id());
  const std::uint64_t wait = owner_ask::timeout();
  owner_ask::Answer answer = owner_ask::Answer::Unavailable;
  if (wait != 0) {
    const std::string text = owner_ask::message(
        owner_ask::OwnerQuestion{owner_ask::target_of(args), lease_id, tool, capabilities});
    answer = ports.dialog != nullptr ? owner_ask::show(*ports.dialog, text, wait)
                                     : owner_ask::show(text, wait);
  }
  round.log(fmt::format(fmt::runtime(kOwnerLog), tool, lease_id, owner_ask::answer_name(answer)));

  switch (answer) {
    case owner_ask::Answer::Allow:
      owner_ask::approve(lease_id, capabilities);
      return round.run_call(call, false);
    case owner_ask::Answer::Deny:
      return refusal(envelope::RemoteToolError::make(kPermissionDenied, kOwnerDeclined));
    case owner_ask::Answer::NoAnswer:
      return refusal(envelope::RemoteToolError::make(
          kAuthorizationRequired,
          refused.message + fmt::format(fmt::runtime(kOwnerNoAnswer), owner_ask::timeout())));
    case owner_ask::Answer::Unavailable:
      break;
  }
  return refusal(envelope::RemoteToolError::make(kAuthorizationRequired,
                                                 refused.message + std::string(kOwnerUnavailable)));
}

}  // namespace local_gateway::satellite::brain_hand::serve::transport
