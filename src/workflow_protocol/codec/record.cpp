#include "workflow_protocol/codec/record.hpp"

#include <bitset>
#include <cassert>
#include <optional>

#include <nlohmann/json.hpp>

namespace workflow_protocol::codec {
namespace {

// Records have at most this many keys (the largest protocol record has fewer than 30).
constexpr std::size_t kMaxFields = 64;

// A failure coming out of a member's value, with the key as the input spelled it.
Status under(const Source& in, Status s, std::string_view key) {
  if (!s && in.tracks_path()) {
    return std::unexpected(under_key(std::move(s.error()), key));
  }
  return s;
}

nlohmann::json to_json(Buffered&& value) {
  switch (value.kind) {
    case Buffered::Kind::Null:
      return nullptr;
    case Buffered::Kind::Bool:
      return value.boolean;
    case Buffered::Kind::Unsigned:
      return value.u64;
    case Buffered::Kind::Signed:
      return value.i64;
    case Buffered::Kind::Float:
      return value.f64;
    case Buffered::Kind::String:
      return std::move(value.text);
    case Buffered::Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (Buffered& element : value.elements) {
        out.push_back(to_json(std::move(element)));
      }
      return out;
    }
    case Buffered::Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      for (auto& [key, member] : value.entries) {
        out[key] = to_json(std::move(member));  // a repeated key keeps its last value
      }
      return out;
    }
  }
  return nullptr;
}

Status read_object(Source& in, const RecordOps& ops, void* record) {
  std::bitset<kMaxFields> seen;
  while (true) {
    auto key = in.next_key();
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    if (!*key) {
      break;
    }
    std::size_t index = ops.fields.size();
    std::string_view spelled;  // the key as the input gave it, stable past the value's read
    for (std::size_t i = 0; i < ops.fields.size(); ++i) {
      const FieldOps& f = ops.fields[i];
      if (f.key == **key || (!f.other_key.empty() && f.other_key == **key)) {
        index = i;
        spelled = f.key == **key ? f.key : f.other_key;
        break;
      }
    }
    if (index == ops.fields.size()) {
      if (ops.unknown == UnknownKeys::Refuse) {
        in.skip_space();
        return std::unexpected(in.place(unknown_field(**key, ops.keys)));
      }
      // The view of the key ends with the next call on the source; keep it only when needed.
      const std::string unknown = in.tracks_path() ? std::string(**key) : std::string();
      if (auto s = in.to_value(); !s) {
        return s;
      }
      if (auto s = in.skip(); !s) {
        return under(in, std::move(s), unknown);
      }
      continue;
    }
    if (seen[index]) {
      in.skip_space();
      return std::unexpected(in.place(duplicate_field(ops.fields[index].key)));
    }
    seen[index] = true;
    if (auto s = in.to_value(); !s) {
      return s;
    }
    if (auto s = ops.fields[index].read(in, record); !s) {
      return under(in, std::move(s), spelled);
    }
  }
  if (auto s = in.close_object(); !s) {
    return s;
  }
  // Unseen keys keep the record's defaults: none, absent or the member's default value.
  for (std::size_t i = 0; i < ops.fields.size(); ++i) {
    if (!seen[i] && ops.fields[i].presence == Presence::Required) {
      return std::unexpected(in.place(missing_field(ops.fields[i].key)));
    }
  }
  return {};
}

Status read_array(Source& in, const RecordOps& ops, void* record) {
  std::size_t present = 0;
  for (std::size_t i = 0; i < ops.fields.size(); ++i) {
    auto more = in.next_element();
    if (!more) {
      return std::unexpected(std::move(more.error()));
    }
    if (*more) {
      ++present;
      if (auto s = ops.fields[i].read(in, record); !s) {
        return std::unexpected(element_failure(in, std::move(s.error()), i));
      }
      continue;
    }
    const Presence p = ops.fields[i].presence;
    const bool needed = p == Presence::Required ||
                        (p == Presence::Optional && ops.tail == ArrayTail::NeedsOptional);
    if (needed) {
      if (auto s = in.close_record_array(i); !s) {
        return s;
      }
      // Rows name the field that is missing; bodies, which may end early, name what they hold.
      const std::size_t length = ops.tail == ArrayTail::NeedsOptional ? i : present;
      return std::unexpected(in.place(invalid_length(length, ops.elements)));
    }
  }
  return in.close_record_array(ops.fields.size());
}

}  // namespace

RecordOps record_ops(std::string_view name,
                     std::span<const FieldOps> fields,
                     UnknownKeys unknown,
                     Forms forms,
                     ArrayTail tail) {
  assert(fields.size() <= kMaxFields);  // the seen-set is a fixed bitset
  RecordOps ops;
  ops.name = name;
  ops.fields = fields;
  ops.unknown = unknown;
  ops.forms = forms;
  ops.tail = tail;
  for (const FieldOps& f : fields) {
    ops.keys.push_back(f.key);
  }
  ops.expected = struct_expectation(name);
  ops.elements = struct_elements(name, fields.size());
  return ops;
}

Status read_record(Source& in, const RecordOps& ops, void* record) {
  Shape shape = Shape::Object;
  if (ops.forms == Forms::ObjectOnly) {
    if (auto s = in.open_object(ops.expected); !s) {
      return s;
    }
  } else {
    auto opened = in.open_record(ops.expected);
    if (!opened) {
      return std::unexpected(std::move(opened.error()));
    }
    shape = *opened;
  }
  auto s = shape == Shape::Object ? read_object(in, ops, record) : read_array(in, ops, record);
  if (!s) {
    return std::unexpected(in.settle(std::move(s.error()), shape));
  }
  return s;
}

void write_record(JsonOut& out, const RecordOps& ops, const void* record) {
  out.begin_object();
  write_record_members(out, ops, record);
  out.end_object();
}

void write_record_members(JsonOut& out, const RecordOps& ops, const void* record) {
  for (const FieldOps& f : ops.fields) {
    f.write(out, f.key, record);
  }
}

ReadError element_failure(const Source& in, ReadError error, std::size_t index) {
  return in.tracks_path() ? under_index(std::move(error), index) : error;
}

Status Codec<nlohmann::json>::read(Source& in, nlohmann::json& out) {
  auto value = in.take_buffered();
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  out = to_json(std::move(*value));
  return {};
}

Result<nlohmann::json> read_json_text(std::string_view text) {
  TextReader reader(text);
  reader.refuse_repeated_keys();
  auto value = reader.buffer_value();
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  if (auto s = reader.finish(); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return to_json(std::move(*value));
}

namespace {

// The first repetition in text order: an object's own repetitions before those in the entry
// values that follow them.
const ReadError* first_repeat(const Buffered& value, std::optional<ReadError>& out) {
  if (value.kind == Buffered::Kind::Array) {
    for (const Buffered& element : value.elements) {
      if (first_repeat(element, out) != nullptr) {
        return &*out;
      }
    }
    return nullptr;
  }
  if (value.kind != Buffered::Kind::Object) {
    return nullptr;
  }
  std::size_t next = 0;
  for (std::size_t i = 0; i < value.entries.size(); ++i) {
    if (next < value.repeats.size() && value.repeats[next].first == i) {
      out = duplicate_field(value.entries[i].first);
      out->position = value.repeats[next].second;
      return &*out;
    }
    while (next < value.repeats.size() && value.repeats[next].first <= i) {
      ++next;
    }
    if (first_repeat(value.entries[i].second, out) != nullptr) {
      return &*out;
    }
  }
  return nullptr;
}

}  // namespace

Status read_tree_refusing_repeats(Source& in, nlohmann::json& out) {
  auto value = in.take_buffered();
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  std::optional<ReadError> repeat;
  if (first_repeat(*value, repeat) != nullptr) {
    return std::unexpected(std::move(*repeat));
  }
  out = to_json(std::move(*value));
  return {};
}

Result<std::optional<nlohmann::json>> read_nullable_tree_refusing_repeats(Source& in) {
  auto null = in.take_null();
  if (!null) {
    return std::unexpected(std::move(null.error()));
  }
  if (*null) {
    return std::optional<nlohmann::json>();
  }
  nlohmann::json tree;
  if (auto s = read_tree_refusing_repeats(in, tree); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return std::optional<nlohmann::json>(std::move(tree));
}

Result<Buffered> read_json_buffered(std::string_view text) {
  TextReader reader(text);
  reader.note_repeated_keys();
  auto value = reader.buffer_value();
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  if (auto s = reader.finish(); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return value;
}

Status read_bounded(
    Source& in, std::int64_t min, std::uint64_t max, std::string_view expected, std::int64_t& out) {
  auto n = in.read_integer(expected);
  if (!n) {
    return std::unexpected(std::move(n.error()));
  }
  if (n->negative ? n->i64 < min : n->u64 > max) {
    return std::unexpected(in.place(invalid_value(n->found(), expected)));
  }
  out = n->negative ? n->i64 : static_cast<std::int64_t>(n->u64);
  return {};
}

}  // namespace workflow_protocol::codec
