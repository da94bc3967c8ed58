#include "workflow_protocol/codec/tagged.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

namespace workflow_protocol::codec {
namespace {

Result<TaggedContent> read_internal_list(Source& in,
                                         std::string_view tag_key,
                                         std::span<const std::string_view> names) {
  TaggedContent out;
  out.content.kind = Buffered::Kind::Array;
  auto first = in.next_element();
  if (!first) {
    return std::unexpected(std::move(first.error()));
  }
  if (!*first) {
    if (auto s = in.close_list(); !s) {
      return std::unexpected(std::move(s.error()));
    }
    return std::unexpected(in.place(missing_field(tag_key)));
  }
  auto index = in.read_identifier(names);
  if (!index) {
    return std::unexpected(std::move(index.error()));
  }
  out.variant = *index;
  while (true) {
    auto more = in.next_element();
    if (!more) {
      return std::unexpected(std::move(more.error()));
    }
    if (!*more) {
      break;
    }
    auto element = in.take_buffered();
    if (!element) {
      return std::unexpected(std::move(element.error()));
    }
    out.content.elements.push_back(std::move(*element));
  }
  if (auto s = in.close_list(); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return out;
}

}  // namespace

Result<TaggedContent> read_internal_tag(Source& in,
                                        std::string_view tag_key,
                                        std::string_view expected,
                                        std::span<const std::string_view> names) {
  auto shape = in.open_record(expected);
  if (!shape) {
    return std::unexpected(std::move(shape.error()));
  }
  if (*shape == Shape::Array) {
    return read_internal_list(in, tag_key, names);
  }
  TaggedContent out;
  out.content.kind = Buffered::Kind::Object;
  bool tagged = false;
  while (true) {
    auto key = in.next_key();
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    if (!*key) {
      break;
    }
    if (**key == tag_key) {
      if (tagged) {
        in.skip_space();
        return std::unexpected(in.place(duplicate_field(tag_key)));
      }
      if (auto s = in.to_value(); !s) {
        return std::unexpected(std::move(s.error()));
      }
      auto index = in.read_identifier(names);
      if (!index) {
        return std::unexpected(std::move(index.error()));
      }
      out.variant = *index;
      tagged = true;
      continue;
    }
    std::string held_key(**key);
    if (auto s = in.to_value(); !s) {
      return std::unexpected(std::move(s.error()));
    }
    auto value = in.take_buffered();
    if (!value) {
      return std::unexpected(std::move(value.error()));
    }
    out.content.entries.emplace_back(std::move(held_key), std::move(*value));
  }
  if (auto s = in.close_object(); !s) {
    return std::unexpected(std::move(s.error()));
  }
  if (!tagged) {
    return std::unexpected(in.place(missing_field(tag_key)));
  }
  return out;
}

namespace {

Status read_adjacent_list(Source& in, const AdjacentOps& ops, void* out) {
  std::size_t variant = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    auto more = in.next_element();
    if (!more) {
      return std::unexpected(std::move(more.error()));
    }
    if (!*more) {
      if (auto s = in.close_record_array(i); !s) {
        return s;
      }
      return std::unexpected(in.place(invalid_length(i, ops.expected)));
    }
    if (i == 0) {
      auto index = in.read_identifier(ops.names);
      if (!index) {
        return std::unexpected(std::move(index.error()));
      }
      variant = *index;
    } else if (auto s = ops.read_content(in, variant, out); !s) {
      return std::unexpected(in.settle(std::move(s.error()), Shape::Array));
    }
  }
  return in.close_record_array(2);
}

}  // namespace

Status read_adjacent(Source& in, const AdjacentOps& ops, void* out) {
  auto shape = in.open_record(ops.expected);
  if (!shape) {
    return std::unexpected(std::move(shape.error()));
  }
  if (*shape == Shape::Array) {
    return read_adjacent_list(in, ops, out);
  }
  std::optional<std::size_t> variant;
  std::optional<Buffered> held;  // content met before the tag
  bool content_seen = false;
  while (true) {
    auto key = in.next_key();
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    if (!*key) {
      break;
    }
    const bool is_tag = **key == ops.tag_key;
    if (!is_tag && **key != ops.content_key) {
      const std::string found = found::string(**key);
      in.skip_space();
      return std::unexpected(in.place(
          invalid_value(found, fmt::format("\"{}\" or \"{}\"", ops.tag_key, ops.content_key))));
    }
    if (is_tag ? variant.has_value() : content_seen) {
      in.skip_space();
      return std::unexpected(in.place(duplicate_field(is_tag ? ops.tag_key : ops.content_key)));
    }
    if (auto s = in.to_value(); !s) {
      return s;
    }
    if (is_tag) {
      auto index = in.read_identifier(ops.names);
      if (!index) {
        return std::unexpected(std::move(index.error()));
      }
      variant = *index;
      if (held) {
        const auto source = buffered_source(*held);
        if (auto s = ops.read_content(*source, *variant, out); !s) {
          return std::unexpected(in.settle(std::move(s.error()), Shape::Object));
        }
        held.reset();
      }
      continue;
    }
    content_seen = true;
    if (variant) {
      if (auto s = ops.read_content(in, *variant, out); !s) {
        return std::unexpected(in.settle(std::move(s.error()), Shape::Object));
      }
      continue;
    }
    auto value = in.take_buffered();
    if (!value) {
      return std::unexpected(std::move(value.error()));
    }
    held = std::move(*value);
  }
  if (auto s = in.close_object(); !s) {
    return s;
  }
  if (!variant) {
    return std::unexpected(in.place(missing_field(ops.tag_key)));
  }
  if (!content_seen) {
    return std::unexpected(in.place(missing_field(ops.content_key)));
  }
  return {};
}

}  // namespace workflow_protocol::codec
