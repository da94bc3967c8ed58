#pragma once
// The gateway's tray helpers: the failure value of a native route step. (The answer helpers
// that turn a failure into an HTTP response live with the front door.)

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace base {

// The failure of a native route step: a worded error, or a case whose exact upstream answer the
// native gateway cannot reproduce (always answered as the unsupported refusal). Plain data.
struct Fail {
  // A worded failure; without a status the route's default status applies.
  struct Error {
    std::string message;
    std::optional<std::uint16_t> status;

    bool operator==(const Error&) const = default;
  };
  // Why the upstream answer cannot be reproduced exactly.
  struct Unsupported {
    std::string reason;

    bool operator==(const Unsupported&) const = default;
  };

  // A worded failure with `message` and an optional status.
  [[nodiscard]] static Fail error(std::string message, std::optional<std::uint16_t> status = {}) {
    return Fail{Error{std::move(message), status}};
  }
  // An unsupported case with `reason`.
  [[nodiscard]] static Fail unsupported(std::string reason) {
    return Fail{Unsupported{std::move(reason)}};
  }

  bool operator==(const Fail&) const = default;

  std::variant<Error, Unsupported> kind;
};

}  // namespace base
