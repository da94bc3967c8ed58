#include "local_gateway/satellite/brain_hand/serve/fail.hpp"

#include <utility>

#include <fmt/format.h>

namespace local_gateway::satellite::brain_hand::serve::fail {

Fail Fail::of(envelope::RemoteToolError error) {
  Fail f;
  f.kind = Kind::Remote;
  f.remote = std::move(error);
  return f;
}

Fail Fail::remote_error(std::string_view code, std::string_view message) {
  return of(envelope::RemoteToolError::make(code, message));
}

Fail Fail::with_text(Kind kind, std::string text) {
  Fail f;
  f.kind = kind;
  f.text = std::move(text);
  return f;
}

std::string_view Fail::name() const {
  switch (kind) {
    case Kind::Remote:
      return kRemoteName;
    case Kind::Node:
      return kNodeName;
    case Kind::Unsupported:
      return kUnsupportedName;
    case Kind::Uncertain:
      return kUncertainName;
    case Kind::Escaped:
      return kEscapedName;
  }
  return kNodeName;
}

std::string Fail::diagnostic() const {
  if (kind == Kind::Remote) {
    return fmt::format("{}({}: {})", name(), remote.code, remote.message);
  }
  return fmt::format("{}(\"{}\")", name(), text);
}

}  // namespace local_gateway::satellite::brain_hand::serve::fail
