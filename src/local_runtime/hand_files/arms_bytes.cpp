// stat_path, read_bytes, write_bytes and read_image: the tools that look at one path or move
// its raw bytes without parsing them.

#include <algorithm>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/utf8_lossy.hpp"
#include "local_runtime/hand_files/args.hpp"
#include "local_runtime/hand_files/arms.hpp"
#include "process_exec/command_increment.hpp"
#include "workspace_fs/ops.hpp"
#include "workspace_fs/scope.hpp"

namespace local_runtime::hand_files {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using workspace_fs::EntryKind;
using workspace_fs::FsErrorCode;

inline constexpr std::uint64_t kRelayByteRange = 1048576;
inline constexpr std::uint64_t kDefaultWindow = 65536;
inline constexpr std::uint64_t kImageCeiling = 8388608;

inline constexpr std::string_view kOffsetKey = "offset";
inline constexpr std::string_view kMaxLenKey = "max_len";
inline constexpr std::string_view kReasonPathNotFound = "path_not_found";

std::string_view kind_word(EntryKind kind) {
  switch (kind) {
    case EntryKind::File:
      return "file";
    case EntryKind::Directory:
      return "directory";
    case EntryKind::Symlink:
      return "symlink";
    case EntryKind::Other:
      break;
  }
  return "other";
}

// An element of a byte list: a JSON integer (not a floating form) in 0..255.
std::optional<char> byte_of(const json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= 255) {
      return static_cast<char>(static_cast<unsigned char>(n));
    }
  } else if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0 && n <= 255) {
      return static_cast<char>(static_cast<unsigned char>(n));
    }
  }
  return std::nullopt;
}

}  // namespace

ToolResult stat_path(const ToolCall& call, std::string_view path, bool follow) {
  fs::path target;
  if (follow) {
    auto resolved = call.fs.resolve(path);
    if (!resolved) {
      return std::unexpected(HandFileError::from(resolved.error()));
    }
    target = std::move(*resolved);
  } else {
    // The text the path check judged, so blanks cannot make the read see another entry.
    target = call.fs.root() / fs::path(acted_path(path));
  }
  json out = json::object();
  out[keys::kTool] = call.tool;
  out[keys::kPath] = path;
  auto stat = call.fs.stat(base::utf8_lossy::decode(target.native()));
  if (!stat) {
    const FsErrorCode code = stat.error().code;
    if (code == FsErrorCode::NotFound || code == FsErrorCode::NotADirectory) {
      out["exists"] = false;
      out["reason"] = kReasonPathNotFound;
      return out;
    }
    return std::unexpected(HandFileError::from(stat.error()));
  }
  const std::string_view word = kind_word(stat->kind);
  out["exists"] = true;
  out["type"] = word;
  out["kind"] = word;
  out[keys::kBytes] = stat->kind == EntryKind::File ? json(stat->size) : json(nullptr);
  out["len"] = stat->size;
  out["readonly"] = stat->readonly;
  out["modified_unix_secs"] =
      stat->modified_unix_secs ? json(*stat->modified_unix_secs) : json(nullptr);
  out["symlink_target"] = stat->kind == EntryKind::Symlink && stat->symlink_target
                              ? json(base::utf8_lossy::decode(stat->symlink_target->native()))
                              : json(nullptr);
  return out;
}

ToolResult read_bytes(const ToolCall& call, std::string_view path) {
  auto offset = number(call.args, kOffsetKey, 0);
  if (!offset) {
    return std::unexpected(std::move(offset.error()));
  }
  auto max_len = number(call.args, kMaxLenKey, kDefaultWindow);
  if (!max_len) {
    return std::unexpected(std::move(max_len.error()));
  }
  if (*max_len > kRelayByteRange) {
    return std::unexpected(HandFileError::make(codes::kArgsInvalid, messages::kRelayRange));
  }
  // Only the issued scope shortens the window; limits a caller issued do not.
  const std::uint64_t count =
      call.scope != nullptr ? std::min(*max_len, call.scope->max_read_bytes) : *max_len;
  auto range = call.fs.read_bytes(path, *offset, count);
  if (!range) {
    return std::unexpected(HandFileError::from(range.error()));
  }
  json bytes = json::array();
  bytes.get_ref<json::array_t&>().reserve(range->bytes.size());
  for (const char c : range->bytes) {
    bytes.push_back(static_cast<std::uint64_t>(static_cast<unsigned char>(c)));
  }
  const std::uint64_t length = range->bytes.size();
  const std::uint64_t end = range->offset > std::numeric_limits<std::uint64_t>::max() - length
                                ? std::numeric_limits<std::uint64_t>::max()
                                : range->offset + length;
  json out = json::object();
  out[keys::kTool] = call.tool;
  out[keys::kPath] = path;
  out["offset"] = range->offset;
  out["total_len"] = range->total_len;
  out["length"] = length;
  out["eof"] = end >= range->total_len;
  out[keys::kBytes] = std::move(bytes);
  return out;
}

ToolResult write_bytes(const ToolCall& call, std::string_view path) {
  const json* list = member(call.args, keys::kBytes);
  if (list == nullptr || !list->is_array()) {
    return std::unexpected(HandFileError::make(codes::kArgsInvalid, messages::kBytesNotArray));
  }
  std::string data;
  data.reserve(list->size());
  for (const json& element : *list) {
    const auto byte = byte_of(element);
    if (!byte) {
      return std::unexpected(HandFileError::make(codes::kArgsInvalid, messages::kBytesEntry));
    }
    data.push_back(*byte);
  }
  if (call.limits && data.size() > call.limits->max_write_bytes) {
    return std::unexpected(HandFileError::make(codes::kTooLarge, messages::kWriteLimit));
  }
  auto written = call.fs.write_file(path, data);
  if (!written) {
    return std::unexpected(HandFileError::from(written.error()));
  }
  json out = json::object();
  out[keys::kTool] = call.tool;
  out[keys::kPath] = path;
  out[keys::kBytes] = *written;
  return out;
}

ToolResult read_image(const ToolCall& call, std::string_view path) {
  const std::uint64_t cap =
      call.limits ? std::min(call.limits->max_read_bytes, kImageCeiling) : kImageCeiling;
  auto image = call.fs.read_image(path, cap);
  if (!image) {
    return std::unexpected(HandFileError::from(image.error()));
  }
  json out = json::object();
  out[keys::kPath] = path;
  out[keys::kMimeType] = image->mime_type;
  out[keys::kBytes] = static_cast<std::uint64_t>(image->bytes.size());
  out[keys::kData] = base::base64::encode(image->bytes);
  return out;
}

}  // namespace local_runtime::hand_files
