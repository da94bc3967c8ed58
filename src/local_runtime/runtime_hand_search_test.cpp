#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/hand/permissions.hpp"
#include "local_runtime/runtime.hpp"
#include "local_runtime/runtime/fixture_for_test.hpp"

namespace local_runtime::runtime {
namespace {

using Json = nlohmann::json;
namespace proto = orrery_protocol::hand;
using hand::with_hand_permissions;

proto::Grant deny_read(const std::filesystem::path& under) {
  proto::Grant g;
  g.capability = proto::Capability::FileRead;
  g.policy = proto::Policy::Deny;
  g.roots = {under.string()};
  return g;
}

class RuntimeSearch : public runtime::test::RuntimeFixture {
protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    tmp_.write("a.txt", "needle one\n");
    tmp_.write("sub/b.txt", "needle two\n");
    tmp_.write("secret/c.txt", "needle three\n");
  }
  // Stores `permissions` as the live configuration's Dezi permissions.
  void configure(const proto::HandPermissions& permissions) {
    auto inner = runtime_->lock();
    inner->config = with_hand_permissions(inner->config, permissions);
  }
  // The owner's terminal grants over the workspace, plus `extra` in the binding layer "L1".
  [[nodiscard]] proto::HandPermissions bound_permissions(std::optional<proto::Grant> extra) const {
    proto::HandPermissions p;
    p.device = proto::Permissions::owner_terminal(root_.string());
    proto::Permissions layer = proto::Permissions::owner_terminal(root_.string());
    if (extra) {
      layer.grants.push_back(*extra);
    }
    p.bindings.emplace("L1", std::move(layer));
    return p;
  }
  [[nodiscard]] proto::Authority owner_authority() const {
    proto::Authority a;
    a.device = proto::Permissions::owner_terminal(root_.string());
    a.binding = a.device;
    return a;
  }
};

// The outcome of one call: matches found, or the refusal's code and message.
struct Outcome {
  std::size_t matches = 0;
  std::string code;
  std::string message;
};

Outcome outcome_of(const std::expected<Json, hand_files::HandFileError>& r) {
  if (!r) {
    return {0, r.error().code, r.error().message};
  }
  return {(*r)["matches"].size(), "", ""};
}

TEST_F(RuntimeSearch, EntriesAuthorizeBeforeTheySearch) {
  const Json needle = {{"pattern", "needle"}};
  const std::string needs = "Runtime search requires explicit FileRead permissions";
  const std::string outside = "file resource is outside the granted capability or scope";
  proto::Authority denied_root = owner_authority();
  denied_root.binding.grants.push_back(deny_read(root_));
  proto::Authority denied_secret = owner_authority();
  denied_secret.binding.grants.push_back(deny_read(root_ / "secret"));

  struct Case {
    const char* name;
    std::function<std::expected<Json, hand_files::HandFileError>()> call;
    Outcome want;
  };
  const Case cases[] = {
      {"owner entry, unbound caller gets the device owner's defaults",
       [&] { return runtime_->search_hand_files_for_owner(std::nullopt, "", root_, needle, {}); },
       {3, "", ""}},
      {"owner entry, bound caller without configured permissions",
       [&] { return runtime_->search_hand_files_for_owner("L1", "o", root_, needle, {}); },
       {0, "permission_denied", needs}},
      {"owner entry, configured binding layer filters entries",
       [&] {
         configure(bound_permissions(deny_read(root_ / "secret")));
         return runtime_->search_hand_files_for_owner("L1", "o", root_, needle, {});
       },
       {2, "", ""}},
      {"owner entry, configured binding layer refuses the root",
       [&] {
         configure(bound_permissions(deny_read(root_)));
         return runtime_->search_hand_files_for_owner("L1", "o", root_, needle, {});
       },
       {0, "permission_denied", outside}},
      {"owner entry, binding the configuration does not name",
       [&] {
         configure(bound_permissions(std::nullopt));
         return runtime_->search_hand_files_for_owner("L2", "o", root_, needle, {});
       },
       {0, "permission_denied", outside}},
      {"owner entry, missing workspace folder",
       [&] {
         return runtime_->search_hand_files_for_owner(std::nullopt, "", root_ / "nope", needle, {});
       },
       {0, "not_found", ""}},
      {"authorized entry without an authority",
       [&] { return runtime_->search_hand_files_authorized("o", root_, needle, std::nullopt); },
       {0, "permission_denied", needs}},
      {"authorized entry, full authority",
       [&] {
         return runtime_->search_hand_files_authorized("o", root_, needle, owner_authority());
       },
       {3, "", ""}},
      {"authorized entry, authority filters entries",
       [&] { return runtime_->search_hand_files_authorized("o", root_, needle, denied_secret); },
       {2, "", ""}},
      {"authorized entry, authority refuses the root",
       [&] { return runtime_->search_hand_files_authorized("o", root_, needle, denied_root); },
       {0, "permission_denied", outside}},
      {"authorized entry, the folder is resolved before the options are read",
       [&] {
         return runtime_->search_hand_files_authorized("o", root_ / "nope", Json{{"ignoreCase", 1}},
                                                       owner_authority());
       },
       {0, "not_found", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = outcome_of(c.call());
    EXPECT_EQ(got.code, c.want.code);
    if (!c.want.message.empty()) {
      EXPECT_EQ(got.message, c.want.message);
    }
    EXPECT_EQ(got.matches, c.want.matches);
    EXPECT_EQ(runtime_->io_calls().size(), 0u);  // the registration ends with the call
  }
}

TEST_F(RuntimeSearch, UnreadablePermissionsRefuseTheOwnerEntry) {
  {
    auto inner = runtime_->lock();
    inner->config.cloud = config::JsonValue(Json::parse(R"({"handPermissions":{"owner":{}}})"));
  }
  const Json needle = {{"pattern", "needle"}};
  auto r = runtime_->search_hand_files_for_owner(std::nullopt, "", root_, needle, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "permission_config_invalid");
  EXPECT_EQ(r.error().message.rfind("invalid handPermissions: ", 0), 0u);
  // The authorized entry does not read the configuration.
  EXPECT_TRUE(
      runtime_->search_hand_files_authorized("o", root_, needle, owner_authority()).has_value());
}

TEST_F(RuntimeSearch, ScopeLimitsAndRefusalsPassThrough) {
  tmp_.write("big.txt", std::string(70000, 'n') + "needle\n");
  for (int i = 0; i < 120; ++i) {
    tmp_.write("many/f" + std::to_string(1000 + i), "x");
  }
  const Json limited = {{"schema", "orrery.workspace-scope.v1"},
                        {"read", {"**"}},
                        {"limits", {{"maxReadBytes", 65536}, {"maxListEntries", 100}}}};
  const Json sub_only = {{"schema", "orrery.workspace-scope.v1"}, {"read", {"sub/**"}}};
  const Json writes = {
      {"schema", "orrery.workspace-scope.v1"}, {"read", {"**"}}, {"write", {"**"}}};
  const Json args = {{"pattern", "needle"},
                     {"maxFileBytes", 2097152},
                     {"includeHidden", true},
                     {"maxFiles", 5000},
                     {"orreryWorkspaceScope", limited}};

  const std::function<std::expected<Json, hand_files::HandFileError>(const Json&)> entries[] = {
      [&](const Json& a) {
        return runtime_->search_hand_files_for_owner(std::nullopt, "", root_, a, {});
      },
      [&](const Json& a) {
        return runtime_->search_hand_files_authorized("o", root_, a, owner_authority());
      },
  };
  for (const auto& entry : entries) {
    auto r = entry(args);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ((*r)["limits"]["maxFileBytes"], 65536);
    EXPECT_EQ((*r)["limits"]["maxDirectoryEntries"], 100);
    EXPECT_EQ((*r)["complete"], false);
    std::map<std::string, std::string> skips;
    for (const auto& s : (*r)["skipped"]) {
      skips[s["code"]] = s["message"];
    }
    EXPECT_TRUE(skips.contains("read_too_large"));
    EXPECT_NE(skips["directory_incomplete"].find("100"), std::string::npos);

    auto plain = entry(Json{{"pattern", "needle"}, {"maxFiles", 5000}});
    ASSERT_TRUE(plain.has_value()) << plain.error().display();
    EXPECT_EQ((*plain)["limits"]["maxDirectoryEntries"], 500);  // no issued limits

    auto outside = entry(Json{{"path", "secret"}, {"orreryWorkspaceScope", sub_only}});
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error().code, "workspace_scope_outside");
    EXPECT_EQ(outside.error().message, "secret is outside the issued Workspace scope");
    auto write_scope = entry(Json{{"pattern", "x"}, {"orreryWorkspaceScope", writes}});
    ASSERT_FALSE(write_scope.has_value());
    EXPECT_EQ(write_scope.error().code, "workspace_scope_capability_mismatch");
    auto bad_pattern = entry(Json{{"pattern", "("}, {"orreryWorkspaceScope", nullptr}});
    ASSERT_FALSE(bad_pattern.has_value());
    EXPECT_EQ(bad_pattern.error().code, "search_pattern_invalid");
  }
}

TEST_F(RuntimeSearch, StopRequestsAndTheRunsCancelReachTheSearch) {
  const std::string owner = proto::binding_command_owner("L1", "run-1");
  configure(bound_permissions(std::nullopt));
  struct Case {
    const char* name;
    // Called on the search's first poll of its run test, while the call is registered.
    std::function<void()> on_first_poll;
    bool run_canceled;
    bool stopped;
  };
  const Case cases[] = {
      {"nothing asks to stop", [] {}, false, false},
      {"the owner is released", [&] { runtime_->io_calls().cancel(owner); }, false, true},
      {"the binding is released", [&] { runtime_->io_calls().cancel_binding("L1"); }, false, true},
      {"every call is released", [&] { runtime_->io_calls().cancel(""); }, false, true},
      {"another owner is released", [&] { runtime_->io_calls().cancel("someone"); }, false, false},
      {"the AI run is canceled", [] {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int polls = 0;
    std::size_t registered = 0;
    const std::function<bool()> run_test = [&] {
      if (polls++ == 0) {
        registered = runtime_->io_calls().size();
        c.on_first_poll();
      }
      return c.run_canceled;
    };
    auto r = runtime_->search_hand_files_for_owner("L1", owner, root_, Json{{"pattern", "needle"}},
                                                   run_test);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_GE(polls, 1);
    EXPECT_EQ(registered, 1u);
    EXPECT_EQ(runtime_->io_calls().size(), 0u);
    EXPECT_EQ((*r)["complete"], !c.stopped);
    if (c.stopped) {
      EXPECT_EQ((*r)["skipped"].back()["message"], "search stopped: canceled");
    } else {
      EXPECT_EQ((*r)["matches"].size(), 3u);
    }
  }
}

}  // namespace
}  // namespace local_runtime::runtime
