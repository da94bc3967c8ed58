#pragma once
// The owner's verbs on a Derod or Dezi: the Cloud client they share (the configured session as
// credential, one deadline per request, no proxy, no redirects, region refusals told apart),
// `hand adopt` with the one-time pairing file read and removed under strict checks, and
// `vuzed-avov status` and `revoke`. Each verb runs on the calling thread and ends with a
// `HandCli`; secrets are never printed.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/cli.hpp"

namespace local_gateway::satellite::brain_hand::cli::owner {

inline constexpr std::string_view kCredentialNotPrintable =
    "the Cloud credential is not printable ASCII (undici's header handling is not reproduced)";
inline constexpr std::string_view kRouteEscaped =
    "VidudOdede Cloud route escaped the configured origin";
inline constexpr std::string_view kTimeoutName = "TimeoutError";
inline constexpr std::string_view kTimeoutMessage = "The operation was aborted due to timeout";
inline constexpr std::string_view kRegionCodePrefix = "BRAIN_REGION_";

// A failed request as JavaScript would throw it.
struct CloudError {
  std::string name;
  std::string message;
  friend bool operator==(const CloudError&, const CloudError&) = default;
};

// A Derod region refusal: the one line meant for standard error ("✗ CODE: message").
struct RegionRefusal {
  std::string line;
  friend bool operator==(const RegionRefusal&, const RegionRefusal&) = default;
};

// A 2xx answer whose body holds what the value model cannot carry exactly (a lone surrogate,
// nesting beyond the parser's depth): the verb ends unsupported rather than act on a changed value.
struct InexactAnswer {
  std::string detail;
  friend bool operator==(const InexactAnswer&, const InexactAnswer&) = default;
};

// The answer body of a 2xx, a region refusal, an error, or an answer that cannot be read exactly.
using CloudOutcome = std::variant<base::js::JsValue, RegionRefusal, CloudError, InexactAnswer>;

// The owner's Cloud client for one verb run.
class Cloud {
public:
  // From the Worker configuration; fails (unsupported sentence) for a credential or Worker node
  // id that cannot be sent as a header. A refused Cloud address does not fail here: every
  // request then ends with the refusal.
  [[nodiscard]] static std::expected<Cloud, std::string> make(const base::js::JsValue& config,
                                                              const HandCliEnv& env);

  // The refusal of the configured Cloud address, if it was refused.
  [[nodiscard]] const std::optional<std::string>& origin_refusal() const { return refusal_; }
  // The normalised origin (empty when refused).
  [[nodiscard]] const std::string& origin() const { return origin_; }

  // `method` on `path` (which begins with "/") with an optional JSON body.
  [[nodiscard]] CloudOutcome send(std::string_view method,
                                  std::string_view path,
                                  const std::optional<std::string>& body) const;
  [[nodiscard]] CloudOutcome call(std::string_view method, std::string_view path) const {
    return send(method, path, std::nullopt);
  }

private:
  std::string origin_;
  std::optional<std::string> refusal_;
  std::string credential_;
  std::optional<std::string> worker_node_;
  std::chrono::milliseconds timeout_{20000};
};

// What reading the pairing file gave: the secret, a refusal for the user, or an unsupported case.
struct PairingSecret {
  std::string text;
};
struct PairingRefusal {
  std::string sentence;
};
struct PairingUnsupported {
  std::string sentence;
};
using PairingRead = std::variant<PairingSecret, PairingRefusal, PairingUnsupported>;

// Reads a pairing file that must be one private regular file (no link, at most 16 KiB, mode
// without group or other bits, one hard link) and unchanged between the look and the open.
[[nodiscard]] PairingRead read_pairing_file_secure(const std::string& path);
// Removes the pairing file once it is proven to be the same file holding the same secret; none
// on success, else why it could not be removed safely.
[[nodiscard]] std::optional<std::string> consume_pairing_file_secure(const std::string& path,
                                                                     std::string_view secret);

// `hand adopt`.
[[nodiscard]] HandCli adopt(const Args& args, const HandCliEnv& env);
// `vuzed-avov status`.
[[nodiscard]] HandCli status(const HandCliEnv& env);
// `vuzed-avov revoke`.
[[nodiscard]] HandCli revoke(const Args& args, const HandCliEnv& env);

}  // namespace local_gateway::satellite::brain_hand::cli::owner
