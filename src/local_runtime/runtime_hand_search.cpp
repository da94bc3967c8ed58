// The runtime's own entries into the workspace search: the caller's authority is settled first
// (given by the caller, or derived from the configured Dezi permissions of an owner), then the
// search runs as one registered Dezi call, so that releasing its owner or binding stops it.

#include "local_runtime/hand_files/search.hpp"

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "local_runtime/hand/permissions.hpp"
#include "local_runtime/runtime.hpp"
#include "workspace_fs/path.hpp"

namespace local_runtime::runtime {
namespace {

namespace proto = orrery_protocol::hand;
using hand_files::HandFileError;

HandFileError search_needs_permissions() {
  return HandFileError::make(hand_files::codes::kPermissionDenied, hand::kSearchNeedsPermissions);
}

// Resolves the workspace folder, registers the call under `owner` for as long as the search
// runs, and searches with no issued limits and no extra path check. The cancel hook asks the
// registered call's stop flag first, then `run_canceled` when the caller gave one.
std::expected<nlohmann::json, HandFileError> run_registered_search(
    HandIoCalls& calls,
    std::string owner,
    const std::filesystem::path& root,
    const nlohmann::json& args,
    const proto::Authority& authority,
    const std::function<bool()>& run_canceled) {
  auto canonical = workspace_fs::canonicalize_existing_dir(root);
  if (!canonical) {
    return std::unexpected(HandFileError::from(canonical.error()));
  }
  const workspace_fs::WorkspaceFs fs(std::move(*canonical));
  const auto signal = std::make_shared<CancelSignal>();
  const HandIoCalls::Active registration = calls.track(std::move(owner), signal);
  const hand_files::CancelHook cancel = [&signal, &run_canceled] {
    return signal->raised() || (run_canceled && run_canceled());
  };
  return hand_files::execute_hand_search(fs, args, &authority, std::nullopt, {}, cancel);
}

}  // namespace

std::expected<nlohmann::json, HandFileError> LocalRuntime::search_hand_files_for_owner(
    std::optional<std::string_view> binding,
    std::string owner,
    const std::filesystem::path& root,
    const nlohmann::json& args,
    std::function<bool()> canceled) {
  auto permissions = hand::hand_permissions_for(config(), binding);
  if (!permissions) {
    return std::unexpected(
        HandFileError::make(hand::kPermissionConfigInvalid, permissions.error().message));
  }
  if (!*permissions) {
    return std::unexpected(search_needs_permissions());
  }
  const proto::Authority authority = (*permissions)->authority(binding);
  return run_registered_search(io_calls_, std::move(owner), root, args, authority, canceled);
}

std::expected<nlohmann::json, HandFileError> LocalRuntime::search_hand_files_authorized(
    std::string owner,
    const std::filesystem::path& root,
    const nlohmann::json& args,
    const std::optional<proto::Authority>& authority) {
  if (!authority) {
    return std::unexpected(search_needs_permissions());
  }
  return run_registered_search(io_calls_, std::move(owner), root, args, *authority, {});
}

}  // namespace local_runtime::runtime
