#pragma once
// The AI provider routes' admission rules (only the signed-in account's own device may scan,
// test or add keys: the Cloud's use-authority answer decides) and the port of the provider
// routes themselves (provider list, scan, connection test, add key).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

namespace local_gateway::ai_providers::routes {

inline constexpr std::string_view kAuthorityUnverified = "AUTHORITY_UNVERIFIED";
inline constexpr std::string_view kAuthorityUnverifiedMessage =
    "device ownership could not be confirmed with the Cloud; try again";
inline constexpr std::string_view kOrreryAuthRequired = "ORRERY_AUTH_REQUIRED";
inline constexpr std::string_view kSessionSignedOut =
    "the Orrery session is no longer signed in; sign in again";
inline constexpr std::string_view kDeviceNotAuthorized = "DEVICE_NOT_AUTHORIZED";
inline constexpr std::string_view kDeviceNotAuthorizedMessage =
    "Orrery Cloud does not let the signed-in account use this device now (it is revoked, or the "
    "account's right on it ended); nothing was scanned or sent";

// A refused admission: the status and the document {ok: false, code, error}.
struct Refusal {
  unsigned status = 409;
  std::string code;
  std::string error;
};

// True exactly for POST of ".../scan", ".../test" and ".../add-key". Pure.
[[nodiscard]] bool needs_admission(std::string_view method, std::string_view path);

// The AUTHORITY_UNVERIFIED refusal (409).
[[nodiscard]] Refusal authority_unverified();

// The Cloud's use-authority answer judged: nothing (admitted) or the refusal. `answer` is null
// when the body was not JSON. Ids compare byte for byte. Pure.
[[nodiscard]] std::optional<Refusal> use_authority_verdict(unsigned status,
                                                           const nlohmann::json& answer,
                                                           std::string_view account_id,
                                                           std::string_view device_id);

// The environment a route runs with: (name, value) pairs.
using Environment = std::vector<std::pair<std::string, std::string>>;

// The provider routes. They hold their own connection-test transport, scan host and host
// observer. Shared by every request task: implementations are internally synchronised.
class ProviderRoutes {
public:
  virtual ~ProviderRoutes() = default;
  // The status and document of `method` on `path` with `body` (a JSON object for POST, else
  // null) in `env`.
  [[nodiscard]] virtual boost::asio::awaitable<std::pair<unsigned, nlohmann::json>> serve_with(
      std::string method, std::string path, nlohmann::json body, Environment env) = 0;
};

}  // namespace local_gateway::ai_providers::routes
