#include "workflow_protocol/codec/record.hpp"

#include <bitset>
#include <cassert>

namespace workflow_protocol::codec {
namespace {

// Records have at most this many keys (the largest protocol record has fewer than 30).
constexpr std::size_t kMaxFields = 64;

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
    for (std::size_t i = 0; i < ops.fields.size(); ++i) {
      if (ops.fields[i].key == **key) {
        index = i;
        break;
      }
    }
    if (index == ops.fields.size()) {
      if (ops.unknown == UnknownKeys::Refuse) {
        in.skip_space();
        return std::unexpected(in.place(unknown_field(**key, ops.keys)));
      }
      if (auto s = in.to_value(); !s) {
        return s;
      }
      if (auto s = in.skip(); !s) {
        return s;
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
      return s;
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
  for (std::size_t i = 0; i < ops.fields.size(); ++i) {
    auto more = in.next_element();
    if (!more) {
      return std::unexpected(std::move(more.error()));
    }
    if (*more) {
      if (auto s = ops.fields[i].read(in, record); !s) {
        return s;
      }
      continue;
    }
    const Presence p = ops.fields[i].presence;
    if (p == Presence::Required || p == Presence::Optional) {
      if (auto s = in.close_record_array(i); !s) {
        return s;
      }
      return std::unexpected(in.place(invalid_length(i, ops.elements)));
    }
  }
  return in.close_record_array(ops.fields.size());
}

}  // namespace

RecordOps record_ops(std::string_view name,
                     std::span<const FieldOps> fields,
                     UnknownKeys unknown,
                     Forms forms) {
  assert(fields.size() <= kMaxFields);  // the seen-set is a fixed bitset
  RecordOps ops;
  ops.name = name;
  ops.fields = fields;
  ops.unknown = unknown;
  ops.forms = forms;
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
  for (const FieldOps& f : ops.fields) {
    f.write(out, f.key, record);
  }
  out.end_object();
}

Status read_bounded(Source& in,
                    std::int64_t min,
                    std::uint64_t max,
                    std::string_view expected,
                    std::int64_t& out) {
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
