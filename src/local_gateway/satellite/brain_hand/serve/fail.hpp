#pragma once
// The failure of the serve code's own steps: a refusal that becomes the call's answer, a Node
// failure text, or a case this runtime cannot reproduce (before or after its request left).

#include <cstdint>
#include <string>
#include <string_view>

#include "local_gateway/satellite/brain_hand/serve/envelope.hpp"

namespace local_gateway::satellite::brain_hand::serve::fail {

// Case names as the program prints them.
inline constexpr std::string_view kRemoteName = "Remote";
inline constexpr std::string_view kNodeName = "Node";
inline constexpr std::string_view kUnsupportedName = "Unsupported";
inline constexpr std::string_view kUncertainName = "Uncertain";
inline constexpr std::string_view kEscapedName = "Escaped";

// One failure. Plain data.
struct Fail {
  enum class Kind : std::uint8_t { Remote, Node, Unsupported, Uncertain, Escaped };

  Kind kind = Kind::Node;
  envelope::RemoteToolError remote;  // Remote only
  std::string text;                  // every other case

  // A Remote failure carrying `error`.
  [[nodiscard]] static Fail of(envelope::RemoteToolError error);
  // A Remote failure with `code` and `message`.
  [[nodiscard]] static Fail remote_error(std::string_view code, std::string_view message);
  // A failure of one of the text cases.
  [[nodiscard]] static Fail with_text(Kind kind, std::string text);

  // The case name: Remote, Node, Unsupported, Uncertain or Escaped.
  [[nodiscard]] std::string_view name() const;
  // Log form: Remote(code: message) or Name("text").
  [[nodiscard]] std::string diagnostic() const;
  bool operator==(const Fail&) const = default;
};

}  // namespace local_gateway::satellite::brain_hand::serve::fail
