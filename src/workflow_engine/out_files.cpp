#include "workflow_engine/out_files.hpp"

#include <optional>
#include <utility>

#include "workflow_protocol/codec/buffered.hpp"
#include "workflow_protocol/codec/text_reader.hpp"

namespace workflow_engine::out_files {

namespace {

using workflow_protocol::codec::Buffered;

// The text read with member order and repeated names kept; nothing when it is not JSON. The
// reader's nesting budget bounds the depth of what the walks below recurse into.
std::optional<Buffered> read_ordered(std::string_view text) {
  workflow_protocol::codec::TextReader reader(text);
  auto value = reader.buffer_value();
  if (!value || !reader.finish()) {
    return std::nullopt;
  }
  return std::move(*value);
}

// The last entry named `name` (a repeated name keeps its last value).
const Buffered* last_entry(const Buffered& object, std::string_view name) {
  const Buffered* found = nullptr;
  for (const auto& [key, value] : object.entries) {
    if (key == name) {
      found = &value;
    }
  }
  return found;
}

void collect_key_orders(const Buffered& value, std::vector<std::vector<std::string>>& out) {
  if (value.kind == Buffered::Kind::Object) {
    std::vector<std::string> names;
    names.reserve(value.entries.size());
    for (const auto& [key, unused] : value.entries) {
      names.push_back(key);
    }
    out.push_back(std::move(names));
    for (const auto& [unused, member] : value.entries) {
      collect_key_orders(member, out);
    }
  } else if (value.kind == Buffered::Kind::Array) {
    for (const Buffered& element : value.elements) {
      collect_key_orders(element, out);
    }
  }
}

}  // namespace

std::vector<std::string> file_path_expressions(std::string_view key) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    const auto open = key.find('{', pos);
    if (open == std::string_view::npos) {
      break;
    }
    const auto close = key.find('}', open + 1);
    if (close == std::string_view::npos) {
      break;
    }
    out.emplace_back(key.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  return out;
}

std::map<std::string, std::vector<std::string>> out_key_orders(std::string_view document_text) {
  std::map<std::string, std::vector<std::string>> out;
  const auto document = read_ordered(document_text);
  if (!document || document->kind != Buffered::Kind::Object) {
    return out;
  }
  const Buffered* steps = last_entry(*document, "steps");
  if (steps == nullptr || steps->kind != Buffered::Kind::Array) {
    return out;
  }
  for (const Buffered& step : steps->elements) {
    if (step.kind != Buffered::Kind::Object) {
      continue;
    }
    const Buffered* id = last_entry(step, "id");
    const Buffered* outs = last_entry(step, "out");
    if (id == nullptr || id->kind != Buffered::Kind::String || outs == nullptr ||
        outs->kind != Buffered::Kind::Object) {
      continue;
    }
    std::vector<std::string> names;
    bool writes_file = false;
    for (const auto& [key, unused] : outs->entries) {
      writes_file = writes_file || key.starts_with('/');
      names.push_back(key);
    }
    if (writes_file) {
      out[id->text] = std::move(names);
    }
  }
  return out;
}

std::vector<std::vector<std::string>> document_key_orders(std::string_view document_text) {
  std::vector<std::vector<std::string>> out;
  const auto document = read_ordered(document_text);
  if (!document || document->kind != Buffered::Kind::Object) {
    return out;
  }
  for (const auto& [key, value] : document->entries) {
    if (key == "steps" && value.kind == Buffered::Kind::Array) {
      for (const Buffered& step : value.elements) {
        for (const auto& [unused, member] : step.entries) {
          collect_key_orders(member, out);
        }
      }
      continue;
    }
    collect_key_orders(value, out);
  }
  return out;
}

}  // namespace workflow_engine::out_files
