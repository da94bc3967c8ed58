// read_pdf and read_document: the arguments become the readers' options (action required, the
// input cap narrowed to the effective read limit), the reader's report is the answer, and a
// rendered PDF page travels beside it as image content.

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "local_runtime/hand_files/args.hpp"
#include "local_runtime/hand_files/arms.hpp"
#include "process_exec/command_increment.hpp"
#include "workspace_fs/document/read.hpp"
#include "workspace_fs/pdf/pdf.hpp"

namespace local_runtime::hand_files {

namespace {

using nlohmann::json;

inline constexpr std::string_view kActionKey = "action";
inline constexpr std::string_view kExpectedSourceKey = "expected_source";
inline constexpr std::string_view kMaxBytesKey = "max_bytes";

// Reads the number under `key` into `field`, keeping the field's value when the key is absent.
std::expected<void, HandFileError> read_into(const json& args,
                                             std::string_view key,
                                             std::uint64_t& field) {
  auto value = number(args, key, field);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  field = *value;
  return {};
}

// Reads `max_bytes` and narrows it to the effective read limit.
std::expected<void, HandFileError> read_max_bytes(const ToolCall& call, std::uint64_t& field) {
  auto read = read_into(call.args, kMaxBytesKey, field);
  if (!read) {
    return read;
  }
  if (call.limits) {
    field = std::min(field, call.limits->max_read_bytes);
  }
  return {};
}

std::expected<workspace_fs::pdf::PdfOptions, HandFileError> pdf_options(const ToolCall& call) {
  workspace_fs::pdf::PdfOptions options;
  auto action = string(call.args, kActionKey);
  if (!action) {
    return std::unexpected(std::move(action.error()));
  }
  options.action = std::string(*action);
  const std::pair<std::string_view, std::uint64_t*> numbers[] = {
      {"page", &options.page},
      {"start_page", &options.start_page},
      {"max_pages", &options.max_pages},
      {"max_chars", &options.max_chars},
      {"render_width", &options.render_width},
      {"max_pixels", &options.max_pixels},
      {"max_output_bytes", &options.max_output_bytes},
  };
  for (const auto& [key, field] : numbers) {
    auto read = read_into(call.args, key, *field);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  auto end_page = optional_number(call.args, "end_page");
  if (!end_page) {
    return std::unexpected(std::move(end_page.error()));
  }
  options.end_page = *end_page;
  auto max_bytes = read_max_bytes(call, options.max_bytes);
  if (!max_bytes) {
    return std::unexpected(std::move(max_bytes.error()));
  }
  auto expected = optional_string(call.args, kExpectedSourceKey);
  if (!expected) {
    return std::unexpected(std::move(expected.error()));
  }
  options.expected_source = std::move(*expected);
  return options;
}

std::expected<workspace_fs::document::DocumentOptions, HandFileError> document_options(
    const ToolCall& call) {
  workspace_fs::document::DocumentOptions options;
  auto action = string(call.args, kActionKey);
  if (!action) {
    return std::unexpected(std::move(action.error()));
  }
  options.action = std::string(*action);
  auto sheet = optional_string(call.args, "sheet");
  if (!sheet) {
    return std::unexpected(std::move(sheet.error()));
  }
  options.sheet = std::move(*sheet);
  const std::pair<std::string_view, std::uint64_t*> numbers[] = {
      {"part", &options.part},
      {"start", &options.start},
      {"max_units", &options.max_units},
      {"max_chars", &options.max_chars},
  };
  for (const auto& [key, field] : numbers) {
    auto read = read_into(call.args, key, *field);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  auto max_bytes = read_max_bytes(call, options.max_bytes);
  if (!max_bytes) {
    return std::unexpected(std::move(max_bytes.error()));
  }
  auto expected = optional_string(call.args, kExpectedSourceKey);
  if (!expected) {
    return std::unexpected(std::move(expected.error()));
  }
  options.expected_source = std::move(*expected);
  return options;
}

}  // namespace

ToolResult read_pdf(const ToolCall& call, std::string_view path) {
  auto options = pdf_options(call);
  if (!options) {
    return std::unexpected(std::move(options.error()));
  }
  auto read = workspace_fs::pdf::read_pdf(call.fs, path, *options);
  if (!read) {
    return std::unexpected(
        HandFileError::make(read.error().code_text(), std::move(read.error().message)));
  }
  json& report = read->report();
  if (!read->image) {
    return std::move(report);
  }
  json content = json::array();
  content.push_back(json{{keys::kType, keys::kText}, {keys::kText, compact_json(report)}});
  content.push_back(json{{keys::kType, keys::kImage},
                         {keys::kMimeType, workspace_fs::pdf::kMimePng},
                         {keys::kData, base::base64::encode(*read->image)}});
  json out = report;
  out[keys::kStructuredContent] = std::move(report);
  out[keys::kContent] = std::move(content);
  return out;
}

ToolResult read_document(const ToolCall& call, std::string_view path) {
  auto options = document_options(call);
  if (!options) {
    return std::unexpected(std::move(options.error()));
  }
  auto report = workspace_fs::document::read_document(call.fs, path, *options);
  if (!report) {
    return std::unexpected(
        HandFileError::make(report.error().code_text(), std::move(report.error().message)));
  }
  return std::move(*report);
}

std::string compact_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace local_runtime::hand_files
