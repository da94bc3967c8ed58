// apply_patch: a unified diff applied file by file, each file authorised for the change it makes;
// the first failing file ends the run and is reported inside the answer, later files are listed
// as not attempted, and nothing already applied is undone.

#include <string>

#include <nlohmann/json.hpp>

#include "local_runtime/hand_files/args.hpp"
#include "local_runtime/hand_files/arms.hpp"
#include "workspace_fs/patch.hpp"

namespace local_runtime::hand_files {

namespace {

using nlohmann::json;
using workspace_fs::FilePatch;
using workspace_fs::PatchOperation;

inline constexpr std::string_view kPatchKey = "patch";
inline constexpr std::string_view kApplied = "applied";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kUnchanged = "unchanged";
inline constexpr std::string_view kUnknown = "unknown";

// Authorises one file patch (write to its path, write to the old path of a rename, read of the
// text it starts from) and applies it. Gives the applier's byte count.
std::expected<std::uint64_t, HandFileError> apply_one(const ToolCall& call, const FilePatch& file) {
  auto target =
      authorize_path(call.check, orrery_protocol::hand::Capability::FileWrite, file.path, false);
  if (!target) {
    return std::unexpected(std::move(target.error()));
  }
  if (file.source) {
    auto source = authorize_path(call.check, orrery_protocol::hand::Capability::FileWrite,
                                 *file.source, false);
    if (!source) {
      return std::unexpected(std::move(source.error()));
    }
  }
  if (file.operation != PatchOperation::Add) {
    const std::string& old_text_path = file.source ? *file.source : file.path;
    auto readable = authorize_path(call.check, orrery_protocol::hand::Capability::FileRead,
                                   old_text_path, false);
    if (!readable) {
      return std::unexpected(std::move(readable.error()));
    }
  }
  std::optional<workspace_fs::PatchLimits> limits;
  if (call.limits) {
    limits = workspace_fs::PatchLimits{call.limits->max_read_bytes, call.limits->max_write_bytes};
  }
  auto bytes = workspace_fs::apply_file_patch(call.fs, file, limits);
  if (!bytes) {
    return std::unexpected(HandFileError::from(bytes.error()));
  }
  return *bytes;
}

json file_record(const FilePatch& file) {
  json record = json::object();
  record[keys::kPath] = file.path;
  if (file.source) {
    record[keys::kFrom] = *file.source;
  }
  record["operation"] = workspace_fs::patch_operation_name(file.operation);
  return record;
}

}  // namespace

ToolResult apply_patch(const ToolCall& call) {
  auto text = string(call.args, kPatchKey);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  auto patch = workspace_fs::UnifiedPatch::parse(*text);
  if (!patch) {
    return std::unexpected(HandFileError::from(patch.error()));
  }
  json files = json::array();
  json unattempted = json::array();
  json error = nullptr;
  for (std::size_t i = 0; i < patch->files.size(); ++i) {
    const FilePatch& file = patch->files[i];
    json record = file_record(file);
    auto applied = apply_one(call, file);
    if (applied) {
      record["status"] = kApplied;
      record[keys::kBytes] = *applied;
      record["effect"] = kApplied;
      files.push_back(std::move(record));
      continue;
    }
    HandFileError& failure = applied.error();
    // An I/O failure may come after part of the change was made.
    record["effect"] = failure.code == codes::kIo ? kUnknown : kUnchanged;
    record["status"] = kFailed;
    record["code"] = failure.code;
    record["message"] = failure.message;
    files.push_back(std::move(record));
    error = json{{"code", failure.code}, {"message", std::move(failure.message)}};
    for (std::size_t j = i + 1; j < patch->files.size(); ++j) {
      unattempted.push_back(patch->files[j].path);
    }
    break;
  }
  const bool complete = error.is_null();
  json summary = json::object();
  summary[keys::kTool] = call.tool;
  summary["complete"] = complete;
  summary["files"] = std::move(files);
  summary["unattempted"] = std::move(unattempted);
  summary["error"] = std::move(error);
  json out = json::object();
  out[keys::kContent] =
      json::array({json{{keys::kType, keys::kText}, {keys::kText, compact_json(summary)}}});
  out[keys::kStructuredContent] = std::move(summary);
  out[keys::kIsError] = !complete;
  return out;
}

}  // namespace local_runtime::hand_files
