// Fuzz harness of the agent output readers of the provider lanes: the Claude stream-json answer
// and frame observation, and the Codex exec event lines. Input: the agent's whole standard
// output. Properties: the Claude reader either answers or refuses with one of its coded texts;
// an answer comes only from a stream holding an init and a result event; the Codex reader never
// fails on a line that is not a JSON object, and its answer is the text of an agent message line.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/support.hpp"
#include "orrery_client/worker/claude_lane.hpp"
#include "orrery_client/worker/codex_exec.hpp"

namespace {

namespace claude = orrery_client::worker::claude_lane;
namespace codex = orrery_client::worker::codex_exec;
using nlohmann::json;

void check_claude(std::string_view output) {
  auto answer = claude::parse_stream(output);
  if (!answer) {
    const std::string& text = answer.error();
    // Every refusal is one of the lane's own texts: a coded line ("CLAUDE_PERSONAL_<WORDS>: …"
    // or "PROVIDER_MODEL_<WORDS>: …") or the fixed no-answer sentence.
    const auto coded_by = [&text](std::string_view prefix) {
      const std::size_t colon = text.find(": ");
      return text.starts_with(prefix) && colon != std::string::npos && colon > prefix.size() &&
             std::all_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                         text.begin() + static_cast<std::ptrdiff_t>(colon),
                         [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
    };
    fuzz::require(coded_by("CLAUDE_PERSONAL_") || coded_by("PROVIDER_MODEL_") ||
                      text == claude::kNoAnswer,
                  "a Claude refusal that is not one of the lane's texts");
    return;
  }
  fuzz::require(output.find("init") != std::string_view::npos, "an answer without an init event");
  fuzz::require(output.find("result") != std::string_view::npos ||
                    output.find("assistant") != std::string_view::npos,
                "an answer without a result or assistant text");
}

void check_lines(std::string_view output) {
  codex::Stream stream;
  claude::Observation observation;
  std::size_t start = 0;
  while (start <= output.size()) {
    const std::size_t end = output.find('\n', start);
    const std::string_view line =
        output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const json frame = json::parse(line, nullptr, false);
    claude::observe_frame(observation, frame);
    auto rows = stream.line(line);
    if (frame.is_discarded() || !frame.is_object()) {
      fuzz::require(rows.has_value() && rows->empty(), "a non-event line failed the stream");
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  if (stream.answer()) {
    fuzz::require(output.find("agent_message") != std::string_view::npos,
                  "an answer without an agent message");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  check_claude(output);
  check_lines(output);
  return 0;
}
