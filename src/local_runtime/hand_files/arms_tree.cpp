// mkdir, remove, copy and move_path: the tools that change the tree of the workspace.

#include <string>

#include <nlohmann/json.hpp>

#include "local_runtime/hand_files/args.hpp"
#include "local_runtime/hand_files/arms.hpp"
#include "workspace_fs/ops.hpp"

namespace local_runtime::hand_files {

namespace {

using nlohmann::json;

inline constexpr std::string_view kOverwriteKey = "overwrite";

json path_answer(const ToolCall& call, std::string_view path) {
  json out = json::object();
  out[keys::kTool] = call.tool;
  out[keys::kPath] = path;
  return out;
}

}  // namespace

ToolResult make_directory(const ToolCall& call, std::string_view path) {
  auto made = call.fs.mkdir(path);
  if (!made) {
    return std::unexpected(HandFileError::from(made.error()));
  }
  return path_answer(call, path);
}

ToolResult remove_path(const ToolCall& call, std::string_view path, bool recursive) {
  auto removed = call.fs.remove(path, recursive);
  if (!removed) {
    return std::unexpected(HandFileError::from(removed.error()));
  }
  return path_answer(call, path);
}

ToolResult copy_or_move(const ToolCall& call, bool move) {
  auto from = string(call.args, keys::kFrom);
  if (!from) {
    return std::unexpected(std::move(from.error()));
  }
  auto to = string(call.args, keys::kTo);
  if (!to) {
    return std::unexpected(std::move(to.error()));
  }
  auto overwrite = flag(call.args, kOverwriteKey);
  if (!overwrite) {
    return std::unexpected(std::move(overwrite.error()));
  }
  // A move takes the source away, so the source tree needs write access; a copy only reads it.
  auto tree = check_tree(call.check, *from, *to,
                         move ? orrery_protocol::hand::Capability::FileWrite
                              : orrery_protocol::hand::Capability::FileRead);
  if (!tree) {
    return std::unexpected(std::move(tree.error()));
  }
  auto done =
      move ? call.fs.move_path(*from, *to, *overwrite) : call.fs.copy(*from, *to, *overwrite);
  if (!done) {
    return std::unexpected(HandFileError::from(done.error()));
  }
  json out = json::object();
  out[keys::kTool] = call.tool;
  out[keys::kFrom] = *from;
  out[keys::kTo] = *to;
  return out;
}

}  // namespace local_runtime::hand_files
