#include "orrery_protocol/wire/compaction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace orrery_protocol::wire::compaction {
namespace {

constexpr std::size_t kCoreKinds = 5;

std::uint32_t sum_tokens(const std::vector<ContextItem>& items) {
  std::uint32_t sum = 0;
  for (const auto& item : items) {
    sum += item.tokens;  // unsigned 32-bit arithmetic wraps by design
  }
  return sum;
}

std::string source_digest(const std::vector<ContextItem>& items) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  const char zero = '\0';
  for (const auto& item : items) {
    EVP_DigestUpdate(ctx, item.id.data(), item.id.size());
    EVP_DigestUpdate(ctx, &zero, 1);
    EVP_DigestUpdate(ctx, item.text.data(), item.text.size());
    EVP_DigestUpdate(ctx, &zero, 1);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    hex += fmt::format("{:02x}", md[i]);
  }
  return hex;
}

std::string join(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out += '\n';
    }
    out.append(lines[i]);
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') {
      --end;
    }
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

bool error_line(std::string_view line) {
  std::string lower(line);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower.find("error") != std::string::npos || lower.find("fail") != std::string::npos ||
         lower.find("panic") != std::string::npos;
}

void file_content_to_reference(std::vector<ContextItem>& items, std::vector<std::string>& touched) {
  for (auto& item : items) {
    const auto* file = std::get_if<kind::File>(&item.kind);
    if (file == nullptr) {
      continue;
    }
    std::string reference = fmt::format("[file {}", file->path);
    if (file->lines) {
      reference += fmt::format(" lines {}-{}", file->lines->first, file->lines->second);
    }
    reference += fmt::format(" sha256:{}; content omitted, read again when needed]", file->hash);
    if (reference.size() < item.text.size()) {
      replace(item, std::move(reference), touched);
    }
  }
}

void truncate_tool_output(std::vector<ContextItem>& items,
                          std::size_t keep,
                          std::vector<std::string>& touched) {
  for (auto& item : items) {
    const auto* tool = std::get_if<kind::Tool>(&item.kind);
    if (tool == nullptr) {
      continue;
    }
    const auto lines = split_lines(item.text);
    const std::size_t n = lines.size();
    if (n <= 2 * keep) {
      continue;
    }
    const std::vector<std::string_view> head(lines.begin(), lines.begin() + keep);
    const std::vector<std::string_view> tail(lines.end() - keep, lines.end());
    std::vector<std::string_view> errors;
    for (std::size_t i = keep; i < n - keep && errors.size() < keep; ++i) {
      if (error_line(lines[i])) {
        errors.push_back(lines[i]);
      }
    }
    const std::size_t omitted = n - 2 * keep - errors.size();
    std::string text = fmt::format("[{}", tool->name);
    if (tool->exit_code) {
      text += fmt::format(" exit {}", *tool->exit_code);
    }
    text += fmt::format("; {} lines, {} omitted, full output kept on the Dezi]\n", n, omitted);
    text += join(head);
    if (!errors.empty()) {
      text += "\n[error lines]\n" + join(errors);
    }
    text += "\n[...]\n" + join(tail);
    replace(item, std::move(text), touched);
  }
}

void dedupe(std::vector<ContextItem>& items, std::vector<std::string>& touched) {
  std::set<std::string> seen;
  std::vector<bool> marked(items.size(), false);
  for (std::size_t i = items.size(); i-- > 0;) {
    const auto& item = items[i];
    if (is_core(item.kind)) {
      continue;
    }
    const auto* file = std::get_if<kind::File>(&item.kind);
    std::string key = file != nullptr ? "file:" + file->path : "text:" + item.text;
    if (!seen.insert(std::move(key)).second) {
      marked[i] = true;
      touched.push_back(item.id);
    }
  }
  std::vector<ContextItem> kept;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!marked[i]) {
      kept.push_back(std::move(items[i]));
    }
  }
  items = std::move(kept);
}

void older_nodes_to_summary(std::vector<ContextItem>& items,
                            std::uint32_t current_node,
                            std::uint32_t keep_recent,
                            std::vector<std::string>& touched) {
  const std::uint32_t cutoff = current_node > keep_recent ? current_node - keep_recent : 0;
  std::set<std::uint32_t> summarized;
  for (const auto& item : items) {
    if (const auto* summary = std::get_if<kind::NodeSummary>(&item.kind)) {
      summarized.insert(summary->node);
    }
  }
  std::vector<ContextItem> kept;
  for (auto& item : items) {
    const auto* turn = std::get_if<kind::AssistantTurn>(&item.kind);
    if (turn != nullptr && turn->node < cutoff && summarized.contains(turn->node)) {
      touched.push_back(item.id);
      continue;
    }
    kept.push_back(std::move(item));
  }
  items = std::move(kept);
}

void drop_oldest(std::vector<ContextItem>& items,
                 std::uint32_t limit,
                 std::vector<std::string>& touched) {
  std::size_t dropped = 0;
  while (!items.empty() && sum_tokens(items) >= limit) {
    auto it = std::find_if(items.begin(), items.end(),
                           [](const ContextItem& item) { return !is_core(item.kind); });
    if (it == items.end()) {
      break;
    }
    touched.push_back(it->id);
    items.erase(it);
    ++dropped;
  }
  if (dropped == 0) {
    return;
  }
  auto marker = ContextItem::make(
      std::string(kMarkerId), kind::Other{},
      fmt::format("[{} earlier items omitted by rule compaction; originals kept on the Dezi]",
                  dropped));
  auto at = std::find_if(items.begin(), items.end(),
                         [](const ContextItem& item) { return !is_core(item.kind); });
  items.insert(at, std::move(marker));
}

}  // namespace

bool is_core(const ContextItemKind& kind) {
  return kind.index() < kCoreKinds;
}

std::uint32_t estimate_tokens(std::string_view text) {
  std::uint32_t chars = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++chars;
    }
  }
  const std::uint64_t quarter = (static_cast<std::uint64_t>(chars) + 3) / 4;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, quarter));
}

ContextItem ContextItem::make(std::string id, ContextItemKind kind, std::string text) {
  const std::uint32_t tokens = estimate_tokens(text);
  return ContextItem{std::move(id), std::move(text), std::move(kind), tokens};
}

void replace(ContextItem& item, std::string text, std::vector<std::string>& touched) {
  item.text = std::move(text);
  item.tokens = estimate_tokens(item.text);
  touched.push_back(item.id);
}

std::string_view rule_name(CompactionRule rule) {
  switch (rule) {
    case CompactionRule::FileContentToReference:
      return "file_content_to_reference";
    case CompactionRule::TruncateToolOutput:
      return "truncate_tool_output";
    case CompactionRule::Dedupe:
      return "dedupe";
    case CompactionRule::OlderNodesToSummary:
      return "older_nodes_to_summary";
    case CompactionRule::DropOldest:
      return "drop_oldest";
  }
  return "drop_oldest";
}

std::uint32_t compaction_limit(const CompactionPolicy& policy) {
  const float product = static_cast<float>(policy.window_tokens) * policy.threshold;
  if (std::isnan(product) || product <= 0.0F) {
    return 0;
  }
  if (product >= 4294967296.0F) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(product);
}

CompactionResult compact_context(const std::vector<ContextItem>& items,
                                 const CompactionPolicy& policy,
                                 std::uint32_t current_node) {
  CompactionResult result;
  result.before_tokens = sum_tokens(items);
  result.source_digest = source_digest(items);
  result.items = items;
  const std::uint32_t limit = compaction_limit(policy);
  std::uint32_t sum = result.before_tokens;
  static constexpr CompactionRule kOrder[] = {
      CompactionRule::FileContentToReference, CompactionRule::TruncateToolOutput,
      CompactionRule::Dedupe, CompactionRule::OlderNodesToSummary, CompactionRule::DropOldest};
  for (const auto rule : kOrder) {
    if (sum < limit) {
      break;
    }
    switch (rule) {
      case CompactionRule::FileContentToReference:
        file_content_to_reference(result.items, result.touched);
        break;
      case CompactionRule::TruncateToolOutput:
        truncate_tool_output(result.items, policy.keep_lines, result.touched);
        break;
      case CompactionRule::Dedupe:
        dedupe(result.items, result.touched);
        break;
      case CompactionRule::OlderNodesToSummary:
        older_nodes_to_summary(result.items, current_node, policy.keep_recent_nodes,
                               result.touched);
        break;
      case CompactionRule::DropOldest:
        drop_oldest(result.items, limit, result.touched);
        break;
    }
    result.rules.push_back(rule);
    sum = sum_tokens(result.items);
  }
  result.after_tokens = sum;
  result.compacted = !result.touched.empty();
  const bool all_core = std::all_of(result.items.begin(), result.items.end(),
                                    [](const ContextItem& item) { return is_core(item.kind); });
  result.still_over_limit =
      result.rules.size() == std::size(kOrder) && all_core && result.after_tokens > 0;
  return result;
}

}  // namespace orrery_protocol::wire::compaction
