#pragma once
// Shared fixture of the file hand's tests: a workspace folder "ws" inside a temporary folder
// (so "outside" paths exist beside it), an authority that grants reading and writing the whole
// workspace, and a runner of one file tool call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/hand_files/execute.hpp"
#include "orrery_protocol/hand/permissions.hpp"
#include "testing/temp_dir.hpp"
#include "workspace_fs/ops.hpp"
#include "workspace_fs/path.hpp"

namespace local_runtime::hand_files::test {

namespace hand = orrery_protocol::hand;

// A grant of `capability` under `root` with `policy`.
inline hand::Grant grant(orrery_protocol::hand::Capability capability,
                         hand::Policy policy,
                         std::string root) {
  hand::Grant g;
  g.capability = capability;
  g.policy = policy;
  g.roots = {std::move(root)};
  return g;
}

class HandFixture : public ::testing::Test {
protected:
  HandFixture() : root_(make_root(dir_)), fs_(root_), authority_(owner_authority(root_.string())) {}

  // Writes `content` to `rel` inside the workspace.
  void put(std::string_view rel, std::string_view content) const {
    dir_.write(std::string("ws/") + std::string(rel), content);
  }
  // Content of `rel` inside the workspace ("" when missing).
  [[nodiscard]] std::string get(std::string_view rel) const {
    return dir_.read(std::string("ws/") + std::string(rel));
  }
  [[nodiscard]] bool exists(std::string_view rel) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(root_ / rel, ec));
  }
  // Runs `tool` with the full authority unless another (or none) is given.
  [[nodiscard]] std::expected<nlohmann::json, HandFileError> run(
      std::string_view tool,
      const nlohmann::json& args,
      const hand::Authority* authority,
      std::optional<FileToolLimits> limits = std::nullopt,
      const CallerHook& hook = {}) const {
    return execute_hand_file_with_limits(fs_, tool, args, authority, limits, hook);
  }
  [[nodiscard]] std::expected<nlohmann::json, HandFileError> run(std::string_view tool,
                                                                 const nlohmann::json& args) const {
    return run(tool, args, &authority_);
  }
  // A scope over the whole workspace with extra members merged in.
  [[nodiscard]] static nlohmann::json scope(
      const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json s = {
        {"schema", "orrery.workspace-scope.v1"}, {"read", {"**"}}, {"write", {"**"}}};
    s.update(extra);
    return s;
  }
  // The full authority with one more grant in its device layer.
  [[nodiscard]] hand::Authority with_grant(hand::Grant g) const {
    hand::Authority a = authority_;
    a.device.grants.push_back(std::move(g));
    return a;
  }

  orrery_testing::TempDir dir_;
  std::filesystem::path root_;
  workspace_fs::WorkspaceFs fs_;
  hand::Authority authority_;

private:
  static std::filesystem::path make_root(const orrery_testing::TempDir& dir) {
    std::filesystem::create_directories(dir.path() / "ws");
    std::filesystem::create_directories(dir.path() / "outside");
    return *workspace_fs::canonicalize_existing_dir(dir.path() / "ws");
  }
  static hand::Authority owner_authority(const std::string& root) {
    hand::Authority a;
    a.device = hand::Permissions::owner_terminal(root);
    a.binding = hand::Permissions::owner_terminal(root);
    return a;
  }
};

// Success when `result` is a refusal with exactly `code` and `message`.
inline ::testing::AssertionResult refused(
    const std::expected<nlohmann::json, HandFileError>& result,
    std::string_view code,
    std::string_view message) {
  if (result) {
    return ::testing::AssertionFailure() << "answered " << result->dump();
  }
  if (result.error().code != code || result.error().message != message) {
    return ::testing::AssertionFailure() << "refused with " << result.error().display();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace local_runtime::hand_files::test
