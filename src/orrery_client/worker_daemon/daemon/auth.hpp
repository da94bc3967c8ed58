#pragma once
// The Worker daemon's credential record, resolved afresh from the Worker Home and the
// environment for every tick, report and thread start: the worker-service credential when
// there is one, else the owner session.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"

namespace orrery_client::worker_daemon::daemon {

class Daemon;

// Environment variables the record reads.
inline constexpr std::string_view kSessionVariable = "ORRERY_SESSION";
inline constexpr std::string_view kServiceTokenVariable = "ORRERY_WORKER_SERVICE_TOKEN";

// The credential record. Plain value.
struct Auth {
  std::optional<std::string> service_token;   // the token this Authority is to see
  std::optional<std::string> worker_service;  // that token trimmed, when it has the form
  std::optional<std::string> session;         // the owner session

  // The bearer of requests: the worker-service credential, else the session, else none.
  [[nodiscard]] std::optional<std::string> bearer() const;
};

// Looks a variable up: its value when set (also when empty), else nothing.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// Whether `text` has the worker-service credential form (the five-character prefix, at least
// five characters).
[[nodiscard]] bool worker_service_form(std::string_view text);

// Resolves the record for the Worker Home `home` (its Enable bootstrap binding), the Cloud base
// `cloud`, the environment and the configuration document. Errors: the binding reader's text;
// "lifecycle: {}" when the token choice fails. Blocks on file I/O.
[[nodiscard]] std::expected<Auth, std::string> auth_for(std::string_view home,
                                                        std::string_view cloud,
                                                        const EnvLookup& lookup,
                                                        const base::js::JsValue& config);

// `auth_for` with the daemon's home, Cloud and environment map.
[[nodiscard]] std::expected<Auth, std::string> resolve_auth(const Daemon& daemon,
                                                            const base::js::JsValue& config);

// The catalog revision of a text: its trimmed text as a string value; nothing when blank.
[[nodiscard]] std::optional<base::js::JsValue> catalog_revision_of(std::string_view text);

}  // namespace orrery_client::worker_daemon::daemon
