#include "local_gateway/broker/native_broker.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/constant_time.hpp"
#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/js/utf8.hpp"
#include "base/random.hpp"
#include "local_gateway/broker/discovery.hpp"
#include "local_gateway/broker/mint.hpp"
#include "local_gateway/satellite/cloud.hpp"

// g++ 12 misreads the coroutine frame's own operator delete as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::broker {
namespace {

namespace cloud = satellite::cloud;
using base::js::JsValue;

// A JS value as a generic JSON document: integral numbers of safe size as integers so they are
// written without a fraction, non-finite numbers as null, object members in their order.
nlohmann::json document_of(const JsValue& value) {
  switch (value.kind()) {
    case base::js::JsKind::Null:
    case base::js::JsKind::Undefined:
      return nullptr;
    case base::js::JsKind::Bool:
      return *value.get_if<bool>();
    case base::js::JsKind::Number: {
      const double x = *value.get_if<double>();
      if (!std::isfinite(x)) {
        return nullptr;
      }
      if (x == std::trunc(x) && std::fabs(x) <= 9007199254740991.0) {
        return static_cast<std::int64_t>(x);
      }
      return x;
    }
    case base::js::JsKind::String:
      return *value.get_if<std::string>();
    case base::js::JsKind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& element : *value.get_if<base::js::JsArray>()) {
        out.push_back(document_of(element));
      }
      return out;
    }
    case base::js::JsKind::Object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& entry : value.get_if<base::js::JsObject>()->entries) {
        out[entry.key] = document_of(entry.value);
      }
      return out;
    }
  }
  return nullptr;
}

// The document every status answer starts from.
nlohmann::json status_base(const config::BrokerIdentity& identity) {
  nlohmann::json audiences = nlohmann::json::array();
  for (const auto audience : kAudiences) {
    audiences.push_back(audience);
  }
  return {
      {"ok", true},
      {"schema", kStatusSchema},
      {"cloud", or_null(identity.cloud)},
      {"tenantId", or_null(identity.tenant_id)},
      {"deviceId", or_null(identity.device_id)},
      {"deviceLabel", or_null(identity.device_label)},
      {"audiences", std::move(audiences)},
      {"mintPath", kMintPath},
  };
}

nlohmann::json unhealthy(const std::string& checked_at, std::string reason) {
  return {{"healthy", false}, {"checkedAt", checked_at}, {"reason", std::move(reason)}};
}

nlohmann::json unreachable(const std::string& checked_at, std::string_view why) {
  return unhealthy(checked_at, fmt::format("{}{}", kUnreachablePrefix, why));
}

// The "account" block of a healthy answer from the Cloud's answer body.
nlohmann::json account_of(const JsValue& body) {
  const JsValue* account = body.prop("account");
  nlohmann::json out = {{"id", nullptr}, {"email", nullptr}, {"displayName", nullptr}};
  if (account == nullptr || !account->is<base::js::JsObject>()) {
    return out;
  }
  if (const JsValue* id = account->prop("id"); id != nullptr && id->truthy()) {
    out["id"] = document_of(*id);
  }
  if (const JsValue* email = account->prop("email"); email != nullptr) {
    out["email"] = mask_email_for_broker(*email);
  }
  if (const JsValue* name = account->prop("displayName"); name != nullptr) {
    out["displayName"] = document_of(*name);
  }
  return out;
}

// The parent-session block (and account) of a bound device, from one call to the Cloud.
boost::asio::awaitable<std::pair<nlohmann::json, nlohmann::json>> check_session(
    const std::string& checked_at,
    const config::BrokerIdentity& identity,
    std::shared_ptr<orrery_wire::http::CloudHttpClient> client) {
  const std::string url = *identity.cloud + std::string(kAuthMePath);
  const auto preflight = mint::fetch_preflight(url);
  if (const auto* unsupported = std::get_if<mint::PreflightUnsupported>(&preflight)) {
    co_return std::pair{nlohmann::json(nullptr),
                        unreachable(checked_at, fmt::format("{}{}", kDoesNotFetchPrefix,
                                                            unsupported->description))};
  }
  if (const auto* refused = std::get_if<mint::PreflightRefused>(&preflight)) {
    co_return std::pair{nlohmann::json(nullptr), unreachable(checked_at, refused->message)};
  }
  cloud::CloudRequest request(std::move(client), "GET", url);
  request.header(cloud::headers::kAuthorization,
                 fmt::format("{}{}", cloud::headers::kBearerPrefix, identity.session));
  request.fetch_headers();
  request.timeout(kStatusTimeout);
  auto response = co_await cloud::send_to_cloud(std::move(request));
  if (!response) {
    co_return std::pair{nlohmann::json(nullptr),
                        unreachable(checked_at, mint::fetch_error_message(response.error()))};
  }
  const long status = response->status;
  if (status < 200 || status > 299) {
    std::string reason = status == 401 ? std::string(kSessionInvalidReason)
                                       : fmt::format("{}{}", kCloudAnsweredPrefix, status);
    nlohmann::json session = unhealthy(checked_at, std::move(reason));
    session["status"] = status;
    co_return std::pair{nlohmann::json(nullptr), std::move(session)};
  }
  const auto text = cloud::response_text(*response);
  if (!text) {
    co_return std::pair{nlohmann::json(nullptr), unreachable(checked_at, mint::kFetchFailed)};
  }
  auto body = base::js::parse(*text);
  if (!body) {
    co_return std::pair{
        nlohmann::json(nullptr),
        unreachable(checked_at, fmt::format("{}{}", kInvalidJsonPrefix, body.error().message))};
  }
  co_return std::pair{
      account_of(*body),
      nlohmann::json{{"healthy", true}, {"status", status}, {"checkedAt", checked_at}}};
}

}  // namespace

NativeSessionBroker::NativeSessionBroker(std::chrono::milliseconds mint_timeout,
                                         base::Random& random)
    : http_client_(cloud::cloud_http_client()), mint_timeout_(mint_timeout), random_(random) {}

bool NativeSessionBroker::verify(std::optional<std::string_view> header) const {
  std::lock_guard lock(mutex_);
  if (!header || !credential_ || header->empty()) {
    return false;
  }
  return base::constant_time_equal(*header, *credential_);
}

std::expected<std::filesystem::path, std::string> NativeSessionBroker::publish(
    const std::filesystem::path& state_dir,
    std::uint16_t port,
    const std::optional<std::string>& cloud,
    const std::string& now_iso) {
  auto written =
      discovery::write_session_broker_discovery(state_dir, port, cloud, now_iso, random_);
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  std::lock_guard lock(mutex_);
  credential_ = std::move(written->broker_auth);
  return std::move(written->path);
}

bool is_bound(const config::BrokerIdentity& identity) {
  return !identity.session.empty() && identity.cloud && !identity.cloud->empty();
}

boost::asio::awaitable<nlohmann::json> session_broker_status(
    std::string checked_at,
    config::BrokerIdentity identity,
    std::shared_ptr<orrery_wire::http::CloudHttpClient> client) {
  nlohmann::json answer = status_base(identity);
  if (!is_bound(identity)) {
    answer["bound"] = false;
    answer["account"] = nullptr;
    answer["parentSession"] = unhealthy(checked_at, std::string(kNotBoundReason));
    co_return answer;
  }
  answer["bound"] = true;
  auto [account, session] = co_await check_session(checked_at, identity, std::move(client));
  answer["account"] = std::move(account);
  answer["parentSession"] = std::move(session);
  co_return answer;
}

nlohmann::json mask_email_for_broker(const JsValue& value) {
  const std::string text = value.truthy() ? value.to_js_string() : std::string();
  const std::string_view trimmed = base::js::js_trim(text);
  if (trimmed.empty()) {
    return nullptr;
  }
  const std::size_t at = trimmed.find('@');
  if (at == std::string_view::npos || at == 0) {
    return kMaskedEmail;
  }
  const std::string_view local = trimmed.substr(0, at);
  const std::size_t units = base::js::utf16_length(local);
  const std::size_t kept = std::min<std::size_t>(units, 2);
  std::string out = base::js::js_slice_utf16(local, kept);
  out.append(std::max<std::size_t>(units - kept, 1), '*');
  out.append(trimmed.substr(at));
  return out;
}

nlohmann::json or_null(const std::optional<std::string>& text) {
  if (text && !text->empty()) {
    return *text;
  }
  return nullptr;
}

}  // namespace local_gateway::broker
