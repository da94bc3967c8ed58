#include "local_runtime/runtime.hpp"

#include <chrono>
#include <filesystem>
#include <future>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "local_runtime/live_config.hpp"
#include "local_runtime/runtime/fixture_for_test.hpp"
#include "local_runtime/wire_path.hpp"
#include "testing/held_gate.hpp"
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

// The read for an event loop never waits: behind a write it declines, and it declines a file
// over its limit; otherwise it answers as read_file does, errors included.
TEST_F(RuntimeFixture, TryReadSmallFileDeclinesRatherThanWaits) {
  tmp_.write("a.txt", "hello");
  const auto expect_text = [](const auto& got, const std::string& want) {
    ASSERT_TRUE(got.has_value()) << "declined";
    ASSERT_TRUE(got->has_value()) << got->error().message;
    EXPECT_EQ(**got, want);
  };
  expect_text(runtime_->try_read_small_file("a.txt", 5), "hello");
  EXPECT_FALSE(runtime_->try_read_small_file("a.txt", 4).has_value()) << "over the limit";
  auto missing = runtime_->try_read_small_file("none.txt", 5);
  ASSERT_TRUE(missing.has_value());
  ASSERT_FALSE(missing->has_value());
  EXPECT_EQ(missing->error().code_text(), "not_found");

  orrery_testing::HeldGate gate;
  runtime_->set_write_pause_for_test(gate.hook());
  auto write = std::async(std::launch::async, [&] { return runtime_->write_file("b.txt", "x"); });
  ASSERT_TRUE(gate.wait_arrived(1, std::chrono::seconds(10)));
  EXPECT_FALSE(runtime_->try_read_small_file("a.txt", 5).has_value()) << "read beside a write";
  gate.open();
  ASSERT_TRUE(write.get().has_value());
  expect_text(runtime_->try_read_small_file("a.txt", 5), "hello");
}

// A write blocked in the kernel (a FIFO whose reader does not read) holds back only what must
// be ordered with it: other file operations on the root and a swap of the root. Everything else
// that takes "runtime map" answers meanwhile.
TEST_F(RuntimeFixture, ABlockedWriteHoldsBackOnlyFileOperationsAndRootSwaps) {
  using std::chrono::milliseconds;
  constexpr auto kAnswers = milliseconds(5000);
  constexpr auto kWaits = milliseconds(100);
  tmp_.write("a.txt", "old root");
  const fs::path other = root_ / "other";
  fs::create_directory(other);
  tmp_.write("other/a.txt", "new root");
  orrery_testing::HeldGate gate;
  runtime_->set_write_pause_for_test(gate.hook());
  int writes = 0;
  const auto blocked_write = [&] {
    ++writes;
    return std::async(std::launch::async, [&] { return runtime_->write_file("b.txt", "new"); });
  };
  const auto finish = [&](std::future<std::expected<std::uint64_t, RuntimeError>>& write) {
    gate.open();
    auto written = write.get();
    gate.close();
    ASSERT_TRUE(written.has_value()) << written.error().message;
    EXPECT_EQ(*written, 3u);
  };

  auto write = blocked_write();
  ASSERT_TRUE(gate.wait_arrived(writes, std::chrono::seconds(10)));
  auto config = std::async(std::launch::async, [&] { return runtime_->config().listen; });
  auto commands = std::async(std::launch::async, [&] { return runtime_->list_commands().size(); });
  auto status =
      std::async(std::launch::async, [&] { return live_config::status(*runtime_).listen; });
  auto resolved = std::async(std::launch::async, [&] {
    return runtime_->resolve_workspace(std::nullopt).value_or(fs::path());
  });
  EXPECT_EQ(config.wait_for(kAnswers), std::future_status::ready);
  EXPECT_EQ(commands.wait_for(kAnswers), std::future_status::ready);
  EXPECT_EQ(status.wait_for(kAnswers), std::future_status::ready);
  EXPECT_EQ(resolved.wait_for(kAnswers), std::future_status::ready);
  auto read = std::async(std::launch::async, [&] { return runtime_->read_file("a.txt"); });
  EXPECT_EQ(read.wait_for(kWaits), std::future_status::timeout) << "a read overtook the write";
  finish(write);
  EXPECT_EQ(read.get().value_or("<error>"), "old root");
  EXPECT_EQ(config.get(), "127.0.0.1:0");
  EXPECT_EQ(commands.get(), 0u);
  EXPECT_EQ(status.get(), "127.0.0.1:0");
  EXPECT_EQ(resolved.get(), root_);

  // A root swap waits for the file operation on the old root; the next one uses the new root.
  write = blocked_write();
  ASSERT_TRUE(gate.wait_arrived(writes, std::chrono::seconds(10)));
  auto swap = std::async(std::launch::async,
                         [&] { return live_config::apply_workspace_root(*runtime_, other); });
  EXPECT_EQ(swap.wait_for(kWaits), std::future_status::timeout) << "the root changed mid-write";
  finish(write);
  EXPECT_EQ(swap.get().value_or(fs::path()), other);
  EXPECT_EQ(runtime_->read_file("a.txt").value_or("<error>"), "new root");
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
