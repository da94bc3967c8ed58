#pragma once
// Rule-based compaction of a model context: a token estimate per text and five fixed rules that
// shorten or drop non-core items while the context is at or above its token limit, recording
// every change so the full items (kept on the Dezi) can be found again. Pure functions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orrery_protocol::wire::compaction {

inline constexpr std::string_view kMarkerId = "compaction-marker";

// The kinds of context item. The first five are core kinds, which no rule drops or shortens.
namespace kind {
struct Authority {};
struct UserTurn {};
struct Todo {};
struct CurrentNodeInput {};
struct Failure {};
// A file read into the context; `hash` is the content's SHA-256 in hexadecimal.
struct File {
  std::string path;
  std::string hash;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> lines;
};
// The output of a tool.
struct Tool {
  std::string name;
  std::optional<std::int32_t> exit_code;
};
// An assistant turn of one plan node.
struct AssistantTurn {
  std::uint32_t node = 0;
};
// The summary of one plan node.
struct NodeSummary {
  std::uint32_t node = 0;
};
struct Other {};
}  // namespace kind

using ContextItemKind = std::variant<kind::Authority,
                                     kind::UserTurn,
                                     kind::Todo,
                                     kind::CurrentNodeInput,
                                     kind::Failure,
                                     kind::File,
                                     kind::Tool,
                                     kind::AssistantTurn,
                                     kind::NodeSummary,
                                     kind::Other>;

// True for the five core kinds.
[[nodiscard]] bool is_core(const ContextItemKind& kind);

// Larger of 1 and the ceiling of the character count (Unicode scalar values) divided by 4.
[[nodiscard]] std::uint32_t estimate_tokens(std::string_view text);

// One item of a context; `tokens` is kept equal to estimate_tokens(text).
struct ContextItem {
  std::string id;
  std::string text;
  ContextItemKind kind;
  std::uint32_t tokens = 1;

  // An item whose tokens are estimated from `text`.
  [[nodiscard]] static ContextItem make(std::string id, ContextItemKind kind, std::string text);
};

// Sets the item's text, re-estimates its tokens and appends its id to `touched`.
void replace(ContextItem& item, std::string text, std::vector<std::string>& touched);

// The caller's budget and what to keep.
struct CompactionPolicy {
  std::size_t keep_lines = 20;
  std::uint32_t window_tokens = 200000;
  float threshold = 0.7F;
  std::uint32_t keep_recent_nodes = 3;
};

// The rules, in the order they run.
enum class CompactionRule {
  FileContentToReference,
  TruncateToolOutput,
  Dedupe,
  OlderNodesToSummary,
  DropOldest
};

// "file_content_to_reference", "truncate_tool_output", "dedupe", "older_nodes_to_summary",
// "drop_oldest".
[[nodiscard]] std::string_view rule_name(CompactionRule rule);

// window_tokens as a 32-bit float times threshold, truncated (0 for negative or NaN, the largest
// value past the range).
[[nodiscard]] std::uint32_t compaction_limit(const CompactionPolicy& policy);

struct CompactionResult {
  std::vector<ContextItem> items;
  std::vector<CompactionRule> rules;
  std::vector<std::string> touched;
  std::string source_digest;
  std::uint32_t before_tokens = 0;
  std::uint32_t after_tokens = 0;
  bool compacted = false;
  bool still_over_limit = false;
};

// Compacts a copy of `items` for `policy`; `current_node` decides which nodes are recent.
[[nodiscard]] CompactionResult compact_context(const std::vector<ContextItem>& items,
                                               const CompactionPolicy& policy,
                                               std::uint32_t current_node);

}  // namespace orrery_protocol::wire::compaction
