#include "local_runtime/runtime.hpp"

#include <filesystem>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "local_runtime/runtime/fixture_for_test.hpp"
#include "local_runtime/wire_path.hpp"
#include "testing/temp_dir.hpp"

namespace local_runtime::runtime {
namespace {

namespace fs = std::filesystem;
using test::RuntimeFixture;

TEST(LocalRuntime, FromConfigRefusesUnsuitableRoots) {
  orrery_testing::TempDir tmp;
  const fs::path base = fs::canonical(tmp.path());
  tmp.write("file", "x");
  fs::create_directory(base / "dir");
  fs::create_directory_symlink(base / "dir", base / "link");
  boost::asio::io_context io;
  struct Case {
    const char* name;
    fs::path root;
    const char* code;
    std::string message_suffix;
  };
  const Case cases[] = {
      {"missing", base / "missing", "not_found", " (" + (base / "missing").string() + ")"},
      {"file", base / "file", "not_a_directory",
       "workspace root is not a directory (" + (base / "file").string() + ")"},
      {"symlink", base / "link", "not_a_directory",
       "workspace root is not a directory (" + (base / "link").string() + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built =
        LocalRuntime::from_config(config::ClientConfig::example(c.root), io.get_executor());
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().code_text(), c.code);
    EXPECT_TRUE(built.error().message.ends_with(c.message_suffix)) << built.error().message;
    EXPECT_EQ(built.error().detail, c.root.string());
  }
}

TEST_F(RuntimeFixture, AcceptingFlagAndConfigSnapshots) {
  EXPECT_TRUE(runtime_->is_accepting());
  EXPECT_TRUE(runtime_->list_commands().empty());
  runtime_->set_accepting(false);
  EXPECT_FALSE(runtime_->is_accepting());
  runtime_->set_accepting(true);
  EXPECT_TRUE(runtime_->is_accepting());

  config::ClientConfig snapshot = runtime_->config();
  snapshot.listen = "127.0.0.1:9";
  EXPECT_EQ(runtime_->config().listen, "127.0.0.1:0");
  { runtime_->lock()->config.listen = "127.0.0.1:7"; }
  EXPECT_EQ(runtime_->config().listen, "127.0.0.1:7");
}

TEST_F(RuntimeFixture, ResolveWorkspaceAcceptsOnlyListedFolders) {
  fs::create_directories(root_ / "sub");
  const fs::path other = fs::canonical(tmp_.path()) / "other";
  fs::create_directory(other);
  fs::create_directory_symlink(other, root_ / "to-other");
  {
    auto inner = runtime_->lock();
    inner->config.workspaces = {other};
  }
  struct Case {
    const char* name;
    std::optional<std::string> requested;
    std::optional<fs::path> result;
    std::string error;
  };
  const Case cases[] = {
      {"none", std::nullopt, root_, ""},
      {"empty", "", root_, ""},
      {"blanks", " \t\u3000", root_, ""},
      {"through link", (root_ / "to-other").string(), other, ""},
      {"subfolder", (root_ / "sub").string(), std::nullopt,
       "workspace " + (root_ / "sub").string() +
           " is not in this client's authorized set; refusing implicit widening"},
      {"missing", (root_ / "nope").string(), std::nullopt,
       "workspace " + (root_ / "nope").string() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = runtime_->resolve_workspace(c.requested);
    if (c.result) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *c.result);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code_text(), "config");
      EXPECT_EQ(got.error().message.rfind(c.error, 0), 0u) << got.error().message;
    }
  }
}

TEST_F(RuntimeFixture, PlainFileOperationsConvertErrors) {
  ASSERT_EQ(runtime_->write_file("a/b.txt", "hello").value(), 5u);
  EXPECT_EQ(runtime_->read_file("a/b.txt").value(), "hello");
  EXPECT_EQ(runtime_->list_dir("a").value().size(), 1u);
  auto escape = runtime_->read_file("../x");
  ASSERT_FALSE(escape.has_value());
  EXPECT_EQ(escape.error().code_text(), "path_escape");
  EXPECT_EQ(runtime_->read_file_at(root_ / "a", "b.txt").value(), "hello");
  auto missing_root = runtime_->read_file_at(root_ / "zz", "b.txt");
  ASSERT_FALSE(missing_root.has_value());
  EXPECT_EQ(missing_root.error().code_text(), "not_found");
}

TEST_F(RuntimeFixture, LanguageServerTableEditDropsChangedSessions) {
  config::LspServerConfig rust;
  rust.executable = "/usr/bin/ra";
  rust.workspace_root = root_;
  rust.language_id = "rust";
  rust.extensions = {"rs"};
  config::LspServerConfig go = rust;
  go.language_id = "go";
  const auto session = [&](std::string server, const config::LspServerConfig& cfg) {
    auto e = std::make_shared<hand_lsp::Entry>();
    e->owner = "o";
    e->server = std::move(server);
    e->config = cfg;
    runtime_->lsp().insert(e);
    return e;
  };
  auto kept = session("rust", rust);
  auto gone = session("go", go);
  config::LspServerConfig changed = rust;
  changed.args = {"--x"};
  runtime_->apply_lsp_servers({{"rust", rust}});
  EXPECT_EQ(runtime_->config().lsp_servers.size(), 1u);
  EXPECT_EQ(runtime_->lsp().size(), 1u);
  EXPECT_FALSE(kept->cancel->raised());
  EXPECT_TRUE(gone->cancel->raised());
  runtime_->apply_lsp_servers({{"rust", changed}});
  EXPECT_EQ(runtime_->lsp().size(), 0u);
  EXPECT_EQ(runtime_->config().lsp_servers.at("rust"), changed);
}

TEST(WirePath, ReplacesInvalidBytes) {
  EXPECT_EQ(wire_path(fs::path(std::string("/a/\xff/b"))), "/a/\xef\xbf\xbd/b");
}

}  // namespace
}  // namespace local_runtime::runtime
