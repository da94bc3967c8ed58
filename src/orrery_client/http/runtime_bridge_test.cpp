#include "orrery_client/http/runtime_bridge.hpp"

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "local_runtime/hand_lsp/sessions.hpp"
#include "local_runtime/runtime.hpp"
#include "testing/temp_dir.hpp"

namespace orrery_client::http {
namespace {

namespace fs = std::filesystem;
using local_runtime::config::LspServerConfig;

// An edit of the language-server table through the service ends the sessions whose server left
// the table or whose entry changed, for every owner, and keeps the others running.
TEST(BridgeRuntime, LanguageServerEditEndsStaleSessions) {
  orrery_testing::TempDir tmp;
  auto service = make_service_runtime(local_runtime::config::ClientConfig::example(tmp.path()));
  ASSERT_TRUE(service.has_value()) << service.error().message;
  auto runtime = local_runtime_for_test(**service);
  ASSERT_NE(runtime, nullptr);

  LspServerConfig rust;
  rust.executable = "/usr/bin/ra";
  rust.workspace_root = tmp.path();
  rust.language_id = "rust";
  rust.extensions = {"rs"};
  LspServerConfig go = rust;
  go.language_id = "go";
  LspServerConfig rust_changed = rust;
  rust_changed.args = {"--log"};
  (*service)->apply_lsp_servers({{"rust", rust}, {"go", go}});

  struct Case {
    const char* name;
    const char* owner;
    const char* server;
    const LspServerConfig* started_with;
    bool ended;
  };
  const Case cases[] = {
      {"server unchanged", "a", "go", &go, false},
      {"server unchanged, other owner", "b", "go", &go, false},
      {"entry changed", "a", "rust", &rust, true},
      {"entry changed, other owner", "b", "rust", &rust, true},
      {"server removed", "a", "old", &rust, true},
  };
  std::vector<std::shared_ptr<local_runtime::hand_lsp::Entry>> sessions;
  for (const auto& c : cases) {
    auto entry = std::make_shared<local_runtime::hand_lsp::Entry>();
    entry->owner = c.owner;
    entry->server = c.server;
    entry->config = *c.started_with;
    runtime->lsp().insert(entry);
    sessions.push_back(entry);
  }

  (*service)->apply_lsp_servers({{"rust", rust_changed}, {"go", go}});

  EXPECT_EQ((*service)->config().lsp_servers.at("rust"), rust_changed);
  EXPECT_EQ(runtime->lsp().size(), 2u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(sessions[i]->cancel->raised(), cases[i].ended);
  }
}

}  // namespace
}  // namespace orrery_client::http
