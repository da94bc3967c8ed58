#include "local_gateway/hand_admit/hand_access_admit.hpp"

#include <unistd.h>

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "local_gateway/gateway.hpp"
#include "local_gateway/hand_admit/answers.hpp"
#include "local_gateway/local_surface.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::hand_admit {
namespace {

namespace asio = boost::asio;
namespace outside = satellite::brain_hand::serve::outside;
using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kList = "/api/local/hand-access";
constexpr std::string_view kDecision = "/api/local/hand-access/decision";
constexpr std::string_view kRevoke = "/api/local/hand-access/revoke";

http_server::Response grant_decision(outside::OutsideStore& store,
                                     const outside::OutsideAccess& context,
                                     const JsValue& body,
                                     const std::string& request_id) {
  const JsValue* decision = body.prop("decision");
  const std::string* word = decision != nullptr ? decision->get_if<std::string>() : nullptr;
  if (word == nullptr || (*word != "deny" && *word != "allow")) {
    return error_answer(400, kDecisionRequired);
  }
  if (*word == "deny") {
    auto denied = store.deny_request(context, request_id, kActor);
    if (!denied) {
      return access::thrown(denied.error());
    }
    if (!*denied) {
      return error_answer(404, kNoPendingRequest);
    }
    return respond(200, obj_with_served_by({{"ok", JsValue(true)},
                                            {"decision", JsValue("deny")},
                                            {"requestId", JsValue(request_id)}}));
  }
  const double ttl = js_number(body.prop("ttlMinutes"));
  const bool has_ttl = std::isfinite(ttl) && ttl > 0;
  const auto is_true = [&body](std::string_view key) {
    const JsValue* member = body.prop(key);
    return member != nullptr && member->is<bool>() && *member->get_if<bool>();
  };
  auto granted = store.approve_request(
      context, request_id, is_true("write") ? outside::Access::Write : outside::Access::Read,
      is_true("prefix"), has_ttl, has_ttl ? ttl * 60000 : 0, kActor);
  if (!granted) {
    return access::thrown(granted.error());
  }
  if (!granted->has_value()) {
    return error_answer(404, kNoPendingRequest);
  }
  return respond(200, obj_with_served_by({{"ok", JsValue(true)},
                                          {"decision", JsValue("allow")},
                                          {"grant", std::move(**granted)}}));
}

}  // namespace

HandAccessAdmit::HandAccessAdmit(std::optional<std::filesystem::path> state_dir,
                                 std::shared_ptr<outside::OutsideStore> store)
    : state_dir_(std::move(state_dir)), store_(std::move(store)) {}

asio::awaitable<http_server::Response> HandAccessAdmit::serve(FamilyRequest request) {
  if (request.path == kList) {
    co_return list(request);
  }
  if (request.path == kDecision || request.path == kRevoke) {
    co_return answer(request);
  }
  co_return error_answer(404, local_surface::kNotFound);
}

http_server::Response HandAccessAdmit::list(const FamilyRequest& request) {
  if (request.method != "GET") {
    return error_answer(405, local_surface::kGetRequired);
  }
  if (!state_dir_) {
    return unsupported(kNoStateDir);
  }
  const outside::OutsideAccess context{*state_dir_, static_cast<double>(request.now_ms),
                                       static_cast<std::int64_t>(::getpid())};
  std::lock_guard lock(mutex_);
  auto requests = store_->pending_requests(context);
  if (!requests) {
    return unsupported(access::reason(requests.error()));
  }
  auto grants = store_->live_grants(context);
  if (!grants) {
    return unsupported(access::reason(grants.error()));
  }
  return respond(200, obj_with_served_by({{"ok", JsValue(true)},
                                          {"requests", JsValue(std::move(*requests))},
                                          {"grants", JsValue(std::move(*grants))}}));
}

http_server::Response HandAccessAdmit::answer(const FamilyRequest& request) {
  if (request.method != "POST") {
    return error_answer(405, local_surface::kPostRequired);
  }
  if (request.body.size() > kBodyLimit) {
    return error_answer(413, kBodyTooLarge);
  }
  JsValue body = JsValue(JsObject{});
  if (const std::string text = trimmed_text(request.body); !text.empty()) {
    auto parsed = parse_body(text);
    if (std::holds_alternative<InvalidJson>(parsed)) {
      return error_answer(400, kInvalidJsonBody);
    }
    if (auto* refused = std::get_if<UnsupportedJson>(&parsed)) {
      return unsupported(refused->reason);
    }
    body = std::move(std::get<JsValue>(parsed));
  }
  if (!state_dir_) {
    return unsupported(kNoStateDir);
  }
  const outside::OutsideAccess context{*state_dir_, static_cast<double>(request.now_ms),
                                       static_cast<std::int64_t>(::getpid())};
  std::lock_guard lock(mutex_);
  const bool revoke = request.path == kRevoke;
  if (body.is<std::nullptr_t>()) {
    return access::type_error(revoke ? "grantId" : "requestId");
  }
  // The value model holds no lone surrogate (such a body is refused when parsed), so an id
  // always becomes a text here.
  if (revoke) {
    const std::string grant_id = string_or_empty(body.prop("grantId"));
    auto revoked = store_->revoke_grant(context, grant_id, kActor);
    if (!revoked) {
      return access::thrown(revoked.error());
    }
    if (!*revoked) {
      return error_answer(404, kNoLiveGrant);
    }
    return respond(200,
                   obj_with_served_by({{"ok", JsValue(true)}, {"revoked", JsValue(grant_id)}}));
  }
  return grant_decision(*store_, context, body, string_or_empty(body.prop("requestId")));
}

namespace access {

std::string reason(const outside::OwnerFail& fail) {
  return std::visit(
      [](const auto& kind) -> std::string {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, outside::OwnerFail::Node>) {
          if (kind.code.empty()) {
            return "a TypeError from a hand-edited hand-access store";
          }
          return fmt::format("a Node fs error ({}) on the hand-access store", kind.code);
        } else if constexpr (std::is_same_v<Kind, outside::OwnerFail::Other>) {
          return kind.diagnostic;
        } else {
          return kind.message;
        }
      },
      fail.kind);
}

http_server::Response thrown(const outside::OwnerFail& fail) {
  const auto coded = [](std::string_view message, std::string_view code) {
    return respond(400, obj_with_served_by({{"error", JsValue(message)}, {"code", JsValue(code)}}));
  };
  if (const auto* invalid = std::get_if<outside::OwnerFail::Invalid>(&fail.kind)) {
    return coded(invalid->message, invalid->message == kHostCommandNotGrantable
                                       ? kHandExecNotGrantable
                                       : kHandAccessInvalid);
  }
  if (const auto* node = std::get_if<outside::OwnerFail::Node>(&fail.kind);
      node != nullptr && node->code == kHandAccessInvalid) {
    return coded(kNotARealDirectory, kHandAccessInvalid);
  }
  return unsupported(reason(fail));
}

http_server::Response type_error(std::string_view name) {
  return respond(
      400,
      obj_with_served_by(
          {{"error", JsValue(fmt::format("Cannot read properties of null (reading '{}')", name))},
           {"code", JsValue(nullptr)}}));
}

}  // namespace access

}  // namespace local_gateway::hand_admit
