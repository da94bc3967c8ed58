#pragma once
// The owner's hand-access store as the owner's decision routes use it: the pending access
// requests of other devices' Derods, the live grants, and the owner's allow, deny and revoke.
// The store is built with the Dezi serve; this is its port, the per-call context and its
// failure kinds.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/js/value.hpp"

namespace local_gateway::satellite::brain_hand::serve::outside {

// One store call's context.
struct OutsideAccess {
  std::filesystem::path state_dir;  // the store keeps its "hand-access" folder under it
  double now_ms = 0;                // the gateway clock
  std::int64_t pid = 0;             // this process
};

// A store failure.
struct OwnerFail {
  // A refused input, worded for the caller.
  struct Invalid {
    std::string message;
  };
  // A file system error with Node's code ("ENOENT", ...; empty for a TypeError of a
  // hand-edited store).
  struct Node {
    std::string code;
  };
  // A case whose exact upstream outcome the store cannot reproduce.
  struct Unsupported {
    std::string message;
  };
  // Anything else, with a diagnostic text.
  struct Other {
    std::string diagnostic;
  };
  std::variant<Invalid, Node, Unsupported, Other> kind;
};

// The access level of a grant.
enum class Access { Read, Write };

// The store port. Callers serialise store calls of one process; implementations block on file
// I/O.
class OutsideStore {
public:
  virtual ~OutsideStore() = default;
  // The pending request records, as the store returns them.
  [[nodiscard]] virtual std::expected<base::js::JsArray, OwnerFail> pending_requests(
      const OutsideAccess& access) = 0;
  // The live grant records.
  [[nodiscard]] virtual std::expected<base::js::JsArray, OwnerFail> live_grants(
      const OutsideAccess& access) = 0;
  // Denies a pending request: whether one with `request_id` was pending.
  [[nodiscard]] virtual std::expected<bool, OwnerFail> deny_request(const OutsideAccess& access,
                                                                    const std::string& request_id,
                                                                    std::string_view actor) = 0;
  // Approves a pending request: the created grant, or nothing when none was pending.
  // `ttl_ms` counts only when `has_ttl`.
  [[nodiscard]] virtual std::expected<std::optional<base::js::JsValue>, OwnerFail> approve_request(
      const OutsideAccess& access,
      const std::string& request_id,
      Access level,
      bool prefix,
      bool has_ttl,
      double ttl_ms,
      std::string_view actor) = 0;
  // Revokes a live grant: whether one with `grant_id` was live.
  [[nodiscard]] virtual std::expected<bool, OwnerFail> revoke_grant(const OutsideAccess& access,
                                                                    const std::string& grant_id,
                                                                    std::string_view actor) = 0;
};

}  // namespace local_gateway::satellite::brain_hand::serve::outside
