#include "local_gateway/satellite/brain_hand/serve/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "base/fsio.hpp"
#include "base/js/string.hpp"
#include "base/safe_file.hpp"
#include "base/utf8_lossy.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "local_runtime/share_files.hpp"
#include "region_gate/time.hpp"

namespace local_gateway::satellite::brain_hand::serve::store {

namespace {

namespace fs = std::filesystem;
namespace lease_store = local_gateway::satellite::brain_hand::store;
using base::js::JsObject;
using base::js::JsValue;

constexpr double kMaxSafeInteger = 9007199254740991.0;
constexpr std::int64_t kMaxProbedPid = 2147483647;

// Node's wording of a failed call when the error has a row: "<CODE>: <text>, <op>[ '<path>']".
std::optional<std::string> node_wording(int err, std::string_view op, const fs::path* path) {
  const auto row = base::fsio::uv_error(std::error_code(err, std::generic_category()));
  if (!row) {
    return std::nullopt;
  }
  if (path != nullptr) {
    return fmt::format("{}: {}, {} '{}'", row->code, row->message, op, path->string());
  }
  return fmt::format("{}: {}, {}", row->code, row->message, op);
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return std::nullopt;
  }
  return base::utf8_lossy::decode(bytes);
}

double mtime_ms(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) * 1000.0 +
         static_cast<double>(st.st_mtim.tv_nsec) / 1'000'000.0;
}

// Whether the process `pid` answers the signal-0 probe (a process of another user counts).
bool process_alive(std::int64_t pid) {
  if (pid > kMaxProbedPid) {
    return false;
  }
  if (::kill(static_cast<pid_t>(pid), 0) == 0) {
    return true;
  }
  return errno == EPERM;
}

bool is_safe_integer(double x) {
  return std::isfinite(x) && std::floor(x) == x && std::fabs(x) <= kMaxSafeInteger;
}

std::string now_iso(const config::ServeEnv& env) {
  return region_gate::time::iso_from_ms(static_cast<std::int64_t>(std::floor(env.clock_ms())));
}

std::optional<JsValue> as_id(std::string_view id) {
  return JsValue(std::string(id));
}

std::string store_message(std::string_view text) {
  return fmt::format("{}{}", lease_store::kStorePrefix, text);
}

// The outcome of taking a sequence lock: held, or the failure's wording.
struct SeqLock {
  std::optional<Held> held;
  enum class Fail : std::uint8_t { None, Failed, Live, Already } fail = Fail::None;
  std::string io_text;
  std::optional<std::string> node_text;
};

// One take; on Busy one reap; when reaped one more take.
SeqLock take_seq_lock(const config::ServeEnv& env, const fs::path& path) {
  Take first = take_exclusive_lock(env, path);
  if (first.kind == Take::Kind::Held) {
    return SeqLock{std::move(first.held)};
  }
  if (first.kind == Take::Kind::Failed) {
    return SeqLock{std::nullopt, SeqLock::Fail::Failed, first.io_text, first.node_text};
  }
  if (!reap_dead_exclusive_lock(env, path)) {
    return SeqLock{std::nullopt, SeqLock::Fail::Live};
  }
  Take second = take_exclusive_lock(env, path);
  if (second.kind == Take::Kind::Held) {
    return SeqLock{std::move(second.held)};
  }
  return SeqLock{std::nullopt, SeqLock::Fail::Already};
}

// Releases a held lock when the scope ends.
class ReleaseOnExit {
public:
  ReleaseOnExit(const config::ServeEnv& env, Held held) : env_(env), held_(std::move(held)) {}
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;
  ~ReleaseOnExit() { std::move(held_).release(env_); }

private:
  const config::ServeEnv& env_;
  Held held_;
};

}  // namespace

// ---- failures ----

StoreErr StoreErr::make(std::string_view text) {
  return StoreErr{store_message(text), std::nullopt};
}

StoreErr StoreErr::from(const js::PairFail& fail) {
  if (fail.kind == js::PairFail::Kind::Js) {
    return StoreErr{fail.js.message, fail.js.code};
  }
  return StoreErr{fail.unsupported, std::nullopt};
}

BrainStoreFail BrainStoreFail::from(const js::PairFail& fail) {
  if (fail.kind == js::PairFail::Kind::Js) {
    return BrainStoreFail{Kind::Thrown, fail.js.message, fail.js.code};
  }
  return BrainStoreFail{Kind::Unsupported, fail.unsupported, std::nullopt};
}

BrainStoreFail brain_fail(std::string_view text) {
  return BrainStoreFail{BrainStoreFail::Kind::Thrown, store_message(text), std::nullopt};
}

BrainStoreFail brain_lock_failed(std::string_view label,
                                 std::string_view io_text,
                                 const std::optional<std::string>& node_text) {
  if (node_text) {
    return brain_fail(fmt::format("{}: {}", label, *node_text));
  }
  return BrainStoreFail{BrainStoreFail::Kind::Unsupported,
                        fmt::format(fmt::runtime(text::kNodeUnknown), label, io_text),
                        std::nullopt};
}

// ---- lock files ----

Held::Held(std::string token, fs::path path, base::UniqueFd file)
    : token_(std::move(token)), path_(std::move(path)), file_(std::move(file)) {}

void Held::release(const config::ServeEnv& env) && {
  const bool ours = file_.valid() && same_lock_file(file_.get(), path_, lock_line(env.pid, token_));
  file_ = base::UniqueFd();
  if (ours) {
    ::unlink(path_.c_str());
  }
}

std::string lock_line(std::int64_t pid, std::string_view token) {
  return fmt::format("{} {}\n", pid, token);
}

std::expected<std::string, StoreErr> lease_id_of(std::string_view id) {
  auto checked = lease_store::assert_lease_id(as_id(id));
  if (!checked) {
    return std::unexpected(StoreErr::from(checked.error()));
  }
  return std::string(id);
}

Take take_exclusive_lock(const config::ServeEnv& env, const fs::path& path) {
  const std::string token = env.new_uuid();
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    const int err = errno;
    if (err == EEXIST) {
      return Take{Take::Kind::Busy};
    }
    return Take{Take::Kind::Failed, std::nullopt, local_runtime::share_files::os_error_text(err),
                node_wording(err, "open", &path)};
  }
  const std::string line = lock_line(env.pid, token);
  if (auto written = base::safe_file::write_all(fd.get(), line); !written) {
    const int err = written.error();
    fd = base::UniqueFd();
    // A lock whose line never landed would hold its path until the grace passes; an empty one
    // is this attempt's own and goes at once.
    if (auto back = read_text(path); back && base::js::js_trim(*back).empty()) {
      ::unlink(path.c_str());
    }
    return Take{Take::Kind::Failed, std::nullopt, local_runtime::share_files::os_error_text(err),
                node_wording(err, "write", nullptr)};
  }
  if (!same_lock_file(fd.get(), path, line)) {
    return Take{Take::Kind::Busy};
  }
  return Take{Take::Kind::Held, Held(token, path, std::move(fd))};
}

bool same_lock_file(int fd, const fs::path& path, std::string_view expected_line) {
  struct stat open_st {};
  struct stat path_st {};
  if (::fstat(fd, &open_st) != 0 || ::stat(path.c_str(), &path_st) != 0) {
    return false;
  }
  if (open_st.st_ino != 0 && path_st.st_ino != 0) {
    return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
  }
  const auto text = read_text(path);
  return text && *text == expected_line;
}

std::optional<std::int64_t> exclusive_lock_pid(const fs::path& path) {
  const auto text = read_text(path);
  if (!text) {
    return std::nullopt;
  }
  const std::string_view trimmed = base::js::js_trim(*text);
  // The leading run up to the first JavaScript white space.
  std::size_t end = 0;
  while (end < trimmed.size()) {
    std::size_t len = 1;
    const auto lead = static_cast<unsigned char>(trimmed[end]);
    if (lead >= 0xF0) {
      len = 4;
    } else if (lead >= 0xE0) {
      len = 3;
    } else if (lead >= 0xC0) {
      len = 2;
    }
    len = std::min(len, trimmed.size() - end);
    if (base::js::js_trim(trimmed.substr(end, len)).empty()) {
      break;
    }
    end += len;
  }
  const double n = base::js::js_string_to_number(trimmed.substr(0, end));
  if (!std::isfinite(n) || std::floor(n) != n || n <= 0 || n > kMaxSafeInteger) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(n);
}

bool reap_dead_exclusive_lock(const config::ServeEnv& env, const fs::path& path) {
  struct stat first {};
  if (::stat(path.c_str(), &first) != 0) {
    return true;
  }
  const double first_mtime = mtime_ms(first);
  std::optional<std::pair<dev_t, ino_t>> identity;
  if (base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); fd.valid()) {
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0) {
      identity = std::pair(st.st_dev, st.st_ino);
    }
  }
  if (const auto pid = exclusive_lock_pid(path)) {
    if (process_alive(*pid)) {
      return false;
    }
  } else if (env.clock_ms() - first_mtime < env.lock_grace_ms) {
    return false;
  }
  if (!identity) {
    return false;
  }
  struct stat again {};
  if (::stat(path.c_str(), &again) != 0) {
    return false;
  }
  struct stat reopened {};
  {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), &reopened) != 0) {
      return false;
    }
  }
  if (reopened.st_dev != identity->first || reopened.st_ino != identity->second) {
    return false;
  }
  if (mtime_ms(again) != first_mtime) {
    return false;
  }
  return ::unlink(path.c_str()) == 0;
}

namespace {

// The waiting loop shared by the send and serve locks: Held, the failed take, or none at the
// deadline.
struct Waited {
  std::optional<Held> held;
  std::optional<Take> failed;
};

Waited wait_for_lock(const config::ServeEnv& env,
                     const fs::path& path,
                     double wait_ms,
                     double poll_ms,
                     const YieldHook& yield) {
  const double deadline = env.clock_ms() + wait_ms;
  for (;;) {
    Take take = take_exclusive_lock(env, path);
    if (take.kind == Take::Kind::Held) {
      return Waited{std::move(take.held), std::nullopt};
    }
    if (take.kind == Take::Kind::Failed) {
      return Waited{std::nullopt, std::move(take)};
    }
    if (reap_dead_exclusive_lock(env, path)) {
      continue;
    }
    const double now = env.clock_ms();
    if (now >= deadline) {
      return Waited{};
    }
    if (yield) {
      yield();
    }
    env.sleep_ms(std::min(poll_ms, std::max(deadline - now, 1.0)));
  }
}

}  // namespace

std::expected<Held, BrainStoreFail> acquire_brain_send_lock(const config::ServeEnv& env,
                                                            const JsValue& lease_id,
                                                            double wait_ms,
                                                            double poll_ms) {
  auto id = lease_store::assert_lease_id(lease_id);
  if (!id) {
    return std::unexpected(BrainStoreFail::from(id.error()));
  }
  auto dir = lease_store::ensure_private_store_dir(env.state_dir);
  if (!dir) {
    return std::unexpected(BrainStoreFail::from(dir.error()));
  }
  const fs::path path = *dir / fmt::format("{}{}", *id, kSendLockSuffix);
  Waited waited = wait_for_lock(env, path, wait_ms, poll_ms, {});
  if (waited.held) {
    return std::move(*waited.held);
  }
  if (waited.failed) {
    return std::unexpected(
        brain_lock_failed(fmt::format(fmt::runtime(text::kCouldNotBeLocked),
                                      fmt::format(fmt::runtime(text::kSendLabel), *id)),
                          waited.failed->io_text, waited.failed->node_text));
  }
  return std::unexpected(brain_fail(fmt::format(fmt::runtime(text::kSendRemained), *id)));
}

std::expected<Held, StoreErr> acquire_serve_lock(const config::ServeEnv& env,
                                                 std::string_view lease_id,
                                                 double wait_ms,
                                                 double retry_ms,
                                                 const YieldHook& yield) {
  auto id = lease_id_of(lease_id);
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  auto dir = lease_store::ensure_private_store_dir(env.state_dir);
  if (!dir) {
    return std::unexpected(StoreErr::from(dir.error()));
  }
  const fs::path path = *dir / fmt::format("{}{}", *id, kServeLockSuffix);
  Waited waited = wait_for_lock(env, path, wait_ms, retry_ms, yield);
  if (waited.held) {
    return std::move(*waited.held);
  }
  if (waited.failed) {
    return std::unexpected(StoreErr::make(
        fmt::format(fmt::runtime(text::kServeCouldNotLock), *id, waited.failed->io_text)));
  }
  StoreErr busy = StoreErr::make(fmt::format(fmt::runtime(text::kServeRemained), *id));
  busy.code = std::string(kHandServeBusy);
  return std::unexpected(std::move(busy));
}

std::expected<void, StoreErr> persist_patch(
    const config::ServeEnv& env,
    const JsValue& record,
    const std::vector<std::pair<std::string, JsValue>>& patch) {
  const JsObject* object = record.get_if<JsObject>();
  if (object == nullptr) {
    return std::unexpected(StoreErr::make(text::kRecordNotObject));
  }
  JsObject copy = *object;
  for (const auto& [field, value] : patch) {
    copy.set(field, value);
  }
  copy.set("updatedAt", JsValue(now_iso(env)));
  const JsValue* lease_id = copy.get("leaseId");
  if (lease_id == nullptr || !lease_id->is<std::string>()) {
    return std::unexpected(StoreErr::make(text::kRecordNoLeaseId));
  }
  auto id = lease_store::assert_lease_id(*lease_id);
  if (!id) {
    return std::unexpected(StoreErr::from(id.error()));
  }
  auto written = lease_store::write_file_0600(
      env.state_dir, lease_store::lease_path(env.state_dir, *id), JsValue(std::move(copy)));
  if (!written) {
    return std::unexpected(StoreErr::from(written.error()));
  }
  return {};
}

std::expected<void, StoreErr> write_private_atomically(const config::ServeEnv& /*env*/,
                                                       const fs::path& target,
                                                       std::string_view bytes) {
  // The shared private writer names its sibling "<target>.tmp-<pid>-<uuid>" and, unlike a bare
  // rename, flushes the file and its folder so a crash never leaves a torn result.
  auto written = local_runtime::share_files::replace_private(target, bytes);
  if (!written) {
    return std::unexpected(StoreErr::make(written.error().message));
  }
  lease_store::chmod_quietly(target);
  return {};
}

// ---- sequence numbers ----

std::expected<double, BrainStoreFail> allocate_brain_seq(const config::ServeEnv& env,
                                                         const JsValue& lease_id) {
  auto id = lease_store::assert_lease_id(lease_id);
  if (!id) {
    return std::unexpected(BrainStoreFail::from(id.error()));
  }
  auto dir = lease_store::ensure_private_store_dir(env.state_dir);
  if (!dir) {
    return std::unexpected(BrainStoreFail::from(dir.error()));
  }
  const std::string label = fmt::format(fmt::runtime(text::kAllocatorLabel), *id);
  SeqLock lock = take_seq_lock(env, *dir / fmt::format("{}{}", *id, kSeqLockSuffix));
  switch (lock.fail) {
    case SeqLock::Fail::Failed:
      return std::unexpected(brain_lock_failed(
          fmt::format(fmt::runtime(text::kCouldNotBeLocked), label), lock.io_text, lock.node_text));
    case SeqLock::Fail::Live:
      return std::unexpected(brain_fail(fmt::format(fmt::runtime(text::kHeldLive), label)));
    case SeqLock::Fail::Already:
      return std::unexpected(brain_fail(fmt::format(fmt::runtime(text::kAlreadyLocked), label)));
    case SeqLock::Fail::None:
      break;
  }
  ReleaseOnExit release(env, std::move(*lock.held));
  auto loaded = lease_store::load_local_lease(env.state_dir, as_id(*id));
  if (!loaded) {
    return std::unexpected(BrainStoreFail::from(loaded.error()));
  }
  if (!*loaded) {
    return std::unexpected(brain_fail(fmt::format(fmt::runtime(text::kNoLeaseFile), *id)));
  }
  const JsValue& record = **loaded;
  const JsValue* role = record.prop("role");
  if (role == nullptr || !role->is<std::string>() ||
      *role->get_if<std::string>() != lease_store::kRoleBrain) {
    return std::unexpected(
        brain_fail(fmt::format(fmt::runtime(text::kWrongSide), *id, js::js_string_of(role))));
  }
  const JsValue* status = record.prop("status");
  if (status == nullptr || !status->is<std::string>() ||
      *status->get_if<std::string>() != lease_store::kStatusActive) {
    return std::unexpected(
        brain_fail(fmt::format(fmt::runtime(text::kFenced), *id, js::js_string_of(status))));
  }
  const JsValue* seq = record.prop("seq");
  const double next = seq != nullptr && seq->truthy() ? base::js::js_to_number(seq) + 1 : 1;
  auto again = lease_store::load_local_lease(env.state_dir, as_id(*id));
  if (!again) {
    return std::unexpected(BrainStoreFail::from(again.error()));
  }
  if (!*again) {
    return std::unexpected(brain_fail(fmt::format(fmt::runtime(text::kNoLeaseFile), *id)));
  }
  const JsObject* object = (*again)->get_if<JsObject>();
  if (object == nullptr) {
    return std::unexpected(BrainStoreFail{BrainStoreFail::Kind::Unsupported,
                                          std::string(text::kNotObject), std::nullopt});
  }
  JsObject copy = *object;
  copy.set("seq", JsValue(next));
  copy.set("updatedAt", JsValue(now_iso(env)));
  auto written = lease_store::write_file_0600(
      env.state_dir, lease_store::lease_path(env.state_dir, *id), JsValue(std::move(copy)));
  if (!written) {
    return std::unexpected(BrainStoreFail::from(written.error()));
  }
  return next;
}

std::expected<SeqReservation, StoreErr> reserve_hand_seq(const config::ServeEnv& env,
                                                         std::string_view lease_id,
                                                         const JsValue& seq) {
  auto id = lease_id_of(lease_id);
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  auto dir = lease_store::ensure_private_store_dir(env.state_dir);
  if (!dir) {
    return std::unexpected(StoreErr::from(dir.error()));
  }
  const std::string label = fmt::format(fmt::runtime(text::kCursorLabel), *id);
  SeqLock lock = take_seq_lock(env, *dir / fmt::format("{}{}", *id, kSeqLockSuffix));
  switch (lock.fail) {
    case SeqLock::Fail::Failed:
      return std::unexpected(StoreErr::make(
          fmt::format(fmt::runtime(text::kCouldNotBeLockedText), label, lock.io_text)));
    case SeqLock::Fail::Live:
      return std::unexpected(StoreErr::make(fmt::format(fmt::runtime(text::kHeldLive), label)));
    case SeqLock::Fail::Already:
      return std::unexpected(
          StoreErr::make(fmt::format(fmt::runtime(text::kAlreadyLocked), label)));
    case SeqLock::Fail::None:
      break;
  }
  ReleaseOnExit release(env, std::move(*lock.held));
  auto loaded = lease_store::load_local_lease(env.state_dir, as_id(*id));
  if (!loaded) {
    return std::unexpected(StoreErr::from(loaded.error()));
  }
  if (!*loaded) {
    return std::unexpected(StoreErr::make(fmt::format(fmt::runtime(text::kNoLeaseFile), *id)));
  }
  const JsValue& record = **loaded;
  if (!lease_store::serves_hand(record)) {
    return std::unexpected(StoreErr::make(fmt::format(fmt::runtime(text::kNoAdmittedRoot), *id)));
  }
  const double number = base::js::js_to_number(&seq);
  const JsValue* last_value = record.prop("lastSeq");
  const double last =
      last_value != nullptr && last_value->truthy() ? base::js::js_to_number(last_value) : 0;
  if (!is_safe_integer(number)) {
    return std::unexpected(
        StoreErr::make(fmt::format(fmt::runtime(text::kSeqNotSafe), seq.to_js_string())));
  }
  // NaN never compares, so a record whose lastSeq is not a number lets the call through.
  if (number <= last) {
    return SeqReservation{false, last};
  }
  if (auto patched = persist_patch(env, record, {{"lastSeq", JsValue(number)}}); !patched) {
    return std::unexpected(std::move(patched.error()));
  }
  return SeqReservation{true, number};
}

// ---- serve owner ----

fs::path serve_owner_path(const fs::path& state_dir, std::string_view lease_id) {
  return lease_store::store_dir(state_dir) / fmt::format("{}{}", lease_id, kServeOwnerSuffix);
}

std::expected<ServeOwnership, StoreErr> hold_serve_owner(const config::ServeEnv& env,
                                                         OwnerRegistry& owners,
                                                         std::string_view lease_id) {
  auto id = lease_id_of(lease_id);
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  if (auto dir = lease_store::ensure_private_store_dir(env.state_dir); !dir) {
    return std::unexpected(StoreErr::from(dir.error()));
  }
  const fs::path path = serve_owner_path(env.state_dir, *id);
  if (auto it = owners.find(path); it != owners.end()) {
    if (same_lock_file(it->second.fd(), path, lock_line(env.pid, it->second.token()))) {
      return ServeOwnership{true, false, std::nullopt};
    }
    // Someone replaced our file: let go of our handle, leave theirs.
    owners.erase(it);
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    Take take = take_exclusive_lock(env, path);
    if (take.kind == Take::Kind::Held) {
      owners.insert_or_assign(path, std::move(*take.held));
      return ServeOwnership{true, true, std::nullopt};
    }
    if (take.kind == Take::Kind::Failed) {
      return std::unexpected(
          StoreErr::make(fmt::format(fmt::runtime(text::kOwnerNotRecorded), *id, take.io_text)));
    }
    const auto holder = exclusive_lock_pid(path);
    if (holder && *holder == env.pid) {
      // A leftover of this process (a registry entry lost); take it again.
      ::unlink(path.c_str());
      continue;
    }
    if (!reap_dead_exclusive_lock(env, path)) {
      return ServeOwnership{false, false, holder};
    }
  }
  return ServeOwnership{false, false, exclusive_lock_pid(path)};
}

bool release_serve_owner(const config::ServeEnv& env,
                         OwnerRegistry& owners,
                         std::string_view lease_id) {
  if (!lease_store::is_lease_id(lease_id)) {
    return false;
  }
  auto node = owners.extract(serve_owner_path(env.state_dir, lease_id));
  if (node.empty()) {
    return false;
  }
  std::move(node.mapped()).release(env);
  return true;
}

std::expected<void, StoreErr> mark_local_lease_revoked(const config::ServeEnv& env,
                                                       std::string_view lease_id) {
  auto loaded = lease_store::load_local_lease(env.state_dir, as_id(lease_id));
  if (!loaded) {
    return std::unexpected(StoreErr::from(loaded.error()));
  }
  if (!*loaded) {
    return std::unexpected(StoreErr::make(fmt::format(fmt::runtime(text::kNoLeaseFile), lease_id)));
  }
  return persist_patch(env, **loaded, {{"status", JsValue(std::string(kRevoked))}});
}

}  // namespace local_gateway::satellite::brain_hand::serve::store
