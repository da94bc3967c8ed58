#include "local_runtime/runtime.hpp"

#include <cassert>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "diagnostic_redact/log.hpp"
#include "local_runtime/wire_path.hpp"
#include "workspace_fs/path.hpp"

namespace local_runtime::runtime {
namespace {

template <typename T>
std::expected<T, RuntimeError> convert(std::expected<T, workspace_fs::FsError> result) {
  if (!result) {
    return std::unexpected(RuntimeError::from_fs(result.error()));
  }
  return std::move(*result);
}

}  // namespace

LocalRuntime::LocalRuntime(config::ClientConfig config,
                           std::filesystem::path root,
                           boost::asio::any_io_executor executor,
                           const base::Clock& clock,
                           base::Random& random)
    : inner_{std::move(config), workspace_fs::WorkspaceFs(std::move(root)), {}},
      io_calls_(random),
      executor_(std::move(executor)),
      clock_(clock),
      random_(random) {}

LocalRuntime::~LocalRuntime() = default;

std::expected<std::shared_ptr<LocalRuntime>, RuntimeError> LocalRuntime::from_config(
    config::ClientConfig config,
    boost::asio::any_io_executor executor,
    const base::Clock& clock,
    base::Random& random) {
  auto root = workspace_fs::canonicalize_existing_dir(config.workspace_root);
  if (!root) {
    return std::unexpected(RuntimeError::from_fs(root.error()));
  }
  return std::shared_ptr<LocalRuntime>(
      new LocalRuntime(std::move(config), std::move(*root), std::move(executor), clock, random));
}

LocalRuntime::InnerGuard LocalRuntime::lock() {
  return InnerGuard(std::unique_lock(inner_mu_), inner_);
}

config::ClientConfig LocalRuntime::config() {
  std::lock_guard lock(inner_mu_);
  return inner_.config;
}

bool LocalRuntime::is_accepting() const {
  return accepting_.load(std::memory_order_seq_cst);
}

void LocalRuntime::set_accepting(bool accepting) {
  accepting_.store(accepting, std::memory_order_seq_cst);
}

std::expected<std::filesystem::path, RuntimeError> LocalRuntime::resolve_workspace(
    std::optional<std::string_view> requested) {
  const std::string_view text =
      requested ? base::js::trim_unicode(*requested) : std::string_view();
  if (text.empty()) {
    std::lock_guard lock(inner_mu_);
    return inner_.root.root();
  }
  std::error_code ec;
  const std::filesystem::path canonical =
      std::filesystem::canonical(std::filesystem::path(text), ec);
  if (ec) {
    return std::unexpected(
        make_runtime_error(RuntimeErrorCode::Config,
                           fmt::format(fmt::runtime(kWorkspaceFormat), text,
                                       fmt::format("{} (os error {})", ec.message(), ec.value()))));
  }
  std::vector<std::filesystem::path> authorized;
  {
    std::lock_guard lock(inner_mu_);
    authorized = inner_.config.authorized_workspaces();
  }
  for (const auto& entry : authorized) {
    if (config::same_path(entry, canonical)) {
      return canonical;
    }
  }
  return std::unexpected(
      make_runtime_error(RuntimeErrorCode::Config,
                         fmt::format(fmt::runtime(kNotAuthorizedFormat), wire_path(canonical))));
}

std::shared_lock<std::shared_mutex> LocalRuntime::share_files() {
  if (files_waiting_.load(std::memory_order_acquire) > 0) {
    // A write or root swap is queued: go after it.
    std::lock_guard turn(files_turnstile_);
  }
  return std::shared_lock(files_mu_);
}

std::unique_lock<std::shared_mutex> LocalRuntime::own_files() {
  // The turnstile is held until the exclusive hold is granted, which keeps new readers out.
  files_waiting_.fetch_add(1, std::memory_order_acq_rel);
  std::lock_guard turn(files_turnstile_);
  std::unique_lock hold(files_mu_);
  files_waiting_.fetch_sub(1, std::memory_order_acq_rel);
  return hold;
}

const workspace_fs::WorkspaceFs& LocalRuntime::root_files(
    [[maybe_unused]] const std::shared_lock<std::shared_mutex>& files) const {
  // Holding "workspace files" shared keeps replace_root out until the caller is done.
  assert(files.owns_lock() && files.mutex() == &files_mu_);
  return inner_.root;
}

const workspace_fs::WorkspaceFs& LocalRuntime::root_files(
    [[maybe_unused]] const std::unique_lock<std::shared_mutex>& files) const {
  // The exclusive hold is the one replace_root also needs.
  assert(files.owns_lock() && files.mutex() == &files_mu_);
  return inner_.root;
}

std::expected<std::vector<workspace_fs::DirEntry>, RuntimeError> LocalRuntime::list_dir(
    std::string_view path) {
  const auto files = share_files();
  return convert(root_files(files).list_dir(path));
}

std::expected<std::string, RuntimeError> LocalRuntime::read_file(std::string_view path) {
  const auto files = share_files();
  return convert(root_files(files).read_file(path));
}

std::optional<std::expected<std::string, RuntimeError>> LocalRuntime::try_read_small_file(
    std::string_view path,
    std::uint64_t max_len) {
  if (files_waiting_.load(std::memory_order_acquire) > 0) {
    return std::nullopt;
  }
  const std::shared_lock files(files_mu_, std::try_to_lock);
  if (!files.owns_lock()) {
    return std::nullopt;
  }
  auto data = root_files(files).read_small_file(path, max_len);
  if (!data) {
    return convert(std::expected<std::string, workspace_fs::FsError>(
        std::unexpected(std::move(data.error()))));
  }
  if (!*data) {
    return std::nullopt;
  }
  return std::expected<std::string, RuntimeError>(std::move(**data));
}

std::expected<std::uint64_t, RuntimeError> LocalRuntime::write_file(std::string_view path,
                                                                    std::string_view content) {
  const auto files = own_files();
  if (write_pause_for_test_) {
    write_pause_for_test_();
  }
  return convert(root_files(files).write_file(path, content));
}

void LocalRuntime::set_write_pause_for_test(std::function<void()> pause) {
  write_pause_for_test_ = std::move(pause);
}

void LocalRuntime::replace_root(const std::filesystem::path& canonical) {
  const auto files = own_files();
  std::lock_guard lock(inner_mu_);
  inner_.root = workspace_fs::WorkspaceFs(canonical);
  inner_.config.workspace_root = canonical;
}

namespace {
std::expected<workspace_fs::WorkspaceFs, RuntimeError> fs_at(const std::filesystem::path& root) {
  auto canonical = workspace_fs::canonicalize_existing_dir(root);
  if (!canonical) {
    return std::unexpected(RuntimeError::from_fs(canonical.error()));
  }
  return workspace_fs::WorkspaceFs(std::move(*canonical));
}
}  // namespace

std::expected<std::vector<workspace_fs::DirEntry>, RuntimeError> LocalRuntime::list_dir_at(
    const std::filesystem::path& root, std::string_view path) {
  auto fs = fs_at(root);
  if (!fs) {
    return std::unexpected(std::move(fs.error()));
  }
  return convert(fs->list_dir(path));
}

std::expected<std::string, RuntimeError> LocalRuntime::read_file_at(
    const std::filesystem::path& root, std::string_view path) {
  auto fs = fs_at(root);
  if (!fs) {
    return std::unexpected(std::move(fs.error()));
  }
  return convert(fs->read_file(path));
}

std::expected<std::uint64_t, RuntimeError> LocalRuntime::write_file_at(
    const std::filesystem::path& root, std::string_view path, std::string_view content) {
  auto fs = fs_at(root);
  if (!fs) {
    return std::unexpected(std::move(fs.error()));
  }
  return convert(fs->write_file(path, content));
}

std::expected<workspace_fs::RuleSet, RuntimeError> LocalRuntime::read_project_rules_at(
    const std::filesystem::path& root, const workspace_fs::RuleQuery& query) {
  auto fs = fs_at(root);
  if (!fs) {
    return std::unexpected(std::move(fs.error()));
  }
  return convert(workspace_fs::read_project_rules(*fs, query));
}

std::optional<std::filesystem::path> LocalRuntime::attached_hand_file() const {
  std::lock_guard lock(attached_mu_);
  return attached_hand_file_;
}

void LocalRuntime::set_attached_hand_file(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(attached_mu_);
  attached_hand_file_ = std::move(path);
}

void LocalRuntime::report(std::string_view line) const {
  if (line_sink_) {
    line_sink_(line);
    return;
  }
  diagnostic_redact::log::write(diagnostic_redact::log::Level::Warn, kLogComponent, line);
}

boost::asio::awaitable<std::expected<nlohmann::json, hand_files::HandFileError>>
LocalRuntime::execute_hand_watch_authorized(hand_watch::WatchCall call) {
  return hand_watch::execute_hand_watch(file_watches_, io_calls_, random_, std::move(call));
}

std::expected<void, hand_files::HandFileError> LocalRuntime::close_file_watch_owner(
    std::string_view owner) {
  return file_watches_.close_matching(owner, false);
}

std::expected<void, hand_files::HandFileError> LocalRuntime::close_file_watch_binding(
    std::string_view binding) {
  return file_watches_.close_matching(binding, true);
}

std::expected<void, hand_files::HandFileError> LocalRuntime::reconcile_file_watches(
    const std::optional<std::string>& binding,
    const std::optional<orrery_protocol::hand::Authority>& authority) {
  return file_watches_.reconcile(binding, authority);
}

void LocalRuntime::apply_lsp_servers(std::map<std::string, config::LspServerConfig> servers) {
  {
    std::lock_guard lock(inner_mu_);
    inner_.config.lsp_servers = servers;
  }
  auto dropped = lsp_.take_if([&servers](const hand_lsp::Entry& entry) {
    const auto it = servers.find(entry.server);
    return it == servers.end() || !(it->second == entry.config);
  });
  for (const auto& entry : dropped) {
    entry->cancel->raise();
  }
}

}  // namespace local_runtime::runtime
