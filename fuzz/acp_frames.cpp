// Fuzz harness of the ACP frame reader: the line splitting of an agent's output, the
// classification of each line, request ids, error replies, the answers to the agent's own
// requests and the message text of updates. Input: one byte choosing the chunk sizes, then the
// agent's output. Properties: the lines do not depend on where the output was cut into chunks;
// no line holds a line feed; a classified frame written back by the client's writer reads back
// to the same value; every answer to an agent request is a result object of the documented
// shapes; an error reply is always Auth or Protocol and keeps the agent's text (or the fixed one).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai_provider_adapters/acp/session/frames.hpp"
#include "fuzz/support.hpp"

namespace {

namespace acp = ai_provider_adapters::acp::session;
using nlohmann::json;

std::vector<std::string> split(std::string_view output, std::size_t chunk) {
  acp::LineSplitter lines;
  std::vector<std::string> out;
  for (std::size_t at = 0; at < output.size(); at += chunk) {
    lines.feed(output.substr(at, chunk));
    while (auto line = lines.next_line()) {
      out.push_back(std::move(*line));
    }
  }
  if (auto last = lines.finish()) {
    out.push_back(std::move(*last));
  }
  return out;
}

void check_answer(const json& message) {
  const json params = message.contains("params") ? message.at("params") : json();
  const std::string& method = message.at("method").get_ref<const std::string&>();
  for (const bool refuse : {false, true}) {
    const acp::PermissionHandler handler = [refuse](const json&) { return refuse; };
    const json answer =
        acp::handle_server_request(method, params, handler, acp::kDefaultVendorExtensionPrefix);
    fuzz::require(answer.is_object() && (answer.contains("outcome") || answer.contains("decision")),
                  "an agent request is answered with something other than a result object");
    fuzz::require(acp::encode_line(answer, "{}").has_value(),
                  "the answer to an agent request cannot be written");
  }
}

void check_frame(acp::FrameKind kind, const json& message) {
  auto line = acp::encode_line(message, "{}");
  fuzz::require(line.has_value(), "a frame read from valid UTF-8 cannot be written back");
  fuzz::require(line->find('\n') == line->size() - 1, "a written frame spans several lines");
  json again;
  fuzz::require(
      acp::classify_line(std::string_view(*line).substr(0, line->size() - 1), again) == kind,
      "a written frame reads back as another kind");
  fuzz::require(again == message, "a written frame reads back to another value");
  switch (kind) {
    case acp::FrameKind::Reply:
      (void)acp::msg_id_u64(message);
      if (message.contains("error")) {
        const acp::AcpError error = acp::reply_error(message);
        fuzz::require(
            error.kind == acp::AcpErrorKind::Auth || error.kind == acp::AcpErrorKind::Protocol,
            "an error reply gives a kind other than Auth or Protocol");
        // The agent's own text is passed on as it is (even empty); without one the fixed text.
        const json& detail = message.at("error");
        const bool own_text =
            detail.is_object() && detail.contains("message") && detail.at("message").is_string();
        fuzz::require(own_text || error.text.ends_with(acp::kDefaultErrorText),
                      "an error reply without a text of its own gives another text");
        fuzz::require(
            !own_text || error.text.ends_with(detail.at("message").get_ref<const std::string&>()),
            "an error reply loses the agent's text");
      }
      break;
    case acp::FrameKind::AgentRequest:
      check_answer(message);
      break;
    case acp::FrameKind::Notification: {
      const json params = message.contains("params") ? message.at("params") : json();
      (void)acp::extract_agent_message_chunk(params);
      (void)acp::mcp_event_session_id(params, params);
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::size_t chunk = 1 + input.byte() % 17;
  const std::string_view output = input.rest();
  const std::vector<std::string> whole = split(output, output.size() + 1);
  fuzz::require(split(output, chunk) == whole, "the lines depend on how the output was cut");
  for (const std::string& line : whole) {
    fuzz::require(line.find('\n') == std::string::npos, "a line holds a line feed");
    json message;
    const acp::FrameKind kind = acp::classify_line(line, message);
    if (kind == acp::FrameKind::End) {
      break;  // the reader stops at the first line that is not UTF-8
    }
    if (kind != acp::FrameKind::Skip) {
      check_frame(kind, message);
    }
  }
  return 0;
}
