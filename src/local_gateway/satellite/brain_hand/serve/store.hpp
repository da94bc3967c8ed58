#pragma once
// The lease store's file protocol between local processes: exclusive lock files holding the
// holder's process id and a token, the reaping of locks left by dead processes, the waiting send
// and serve locks, patches of the local lease record, private atomic writes, the Derod's sequence
// allocation, the Dezi's sequence reservation and the serve owner file. Synchronous file work;
// the waiting locks sleep through the environment between attempts.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/js/value.hpp"
#include "base/unique_fd.hpp"
#include "local_gateway/satellite/brain_hand/js.hpp"
#include "local_gateway/satellite/brain_hand/serve/config.hpp"

namespace local_gateway::satellite::brain_hand::serve::store {

inline constexpr std::string_view kSeqLockSuffix = ".seq.lock";
inline constexpr std::string_view kSendLockSuffix = ".send.lock";
inline constexpr std::string_view kServeLockSuffix = ".serve.lock";
inline constexpr std::string_view kServeOwnerSuffix = ".serve.owner";
inline constexpr std::string_view kHandServeBusy = "hand_serve_busy";
inline constexpr std::string_view kRevoked = "revoked";

// Message texts ("{}" filled in order).
namespace text {
inline constexpr std::string_view kNodeUnknown =
    "{} failed with an error Node words differently: {}";
inline constexpr std::string_view kNotObject = "the lease record is not an object";
inline constexpr std::string_view kRecordNotObject = "lease record is not an object";
inline constexpr std::string_view kRecordNoLeaseId = "lease record has no leaseId";
inline constexpr std::string_view kAllocatorLabel = "sequence allocator for {}";
inline constexpr std::string_view kCursorLabel = "sequence cursor for {}";
inline constexpr std::string_view kCouldNotBeLocked = "{} could not be locked";
inline constexpr std::string_view kCouldNotBeLockedText = "{} could not be locked: {}";
inline constexpr std::string_view kHeldLive =
    "{} is held by a live process — refusing a concurrent allocation";
inline constexpr std::string_view kAlreadyLocked =
    "{} is already locked — refusing a concurrent allocation";
inline constexpr std::string_view kNoLeaseFile = "no local lease file for {}";
inline constexpr std::string_view kWrongSide =
    "{} is a {}-side lease on this device — only the brain allocates seqs";
inline constexpr std::string_view kFenced =
    "{} is {} — mint a new lease instead of reusing a fenced one";
inline constexpr std::string_view kNoAdmittedRoot = "{} has no admitted Dezi root on this device";
inline constexpr std::string_view kSeqNotSafe = "seq must be a safe integer (got {})";
inline constexpr std::string_view kOwnerNotRecorded =
    "Dezi serve owner for {} could not be recorded: {}";
inline constexpr std::string_view kSendLabel = "Derod send for {}";
inline constexpr std::string_view kSendRemained =
    "Derod send for {} remained locked by another process; stale locks are never stolen";
inline constexpr std::string_view kServeCouldNotLock = "Dezi serve for {} could not be locked: {}";
inline constexpr std::string_view kServeRemained =
    "Dezi serve for {} remained locked by another process; stale locks are never stolen";
}  // namespace text

// A Dezi-side store failure: the message (store messages begin "[vuzed-avov-store] ") and an
// optional code ("hand_serve_busy", or a converted pairing failure's code).
struct StoreErr {
  std::string message;
  std::optional<std::string> code;

  // "[vuzed-avov-store] " and `text`, no code.
  [[nodiscard]] static StoreErr make(std::string_view text);
  // A pairing failure: a JavaScript failure keeps message and code, an unsupported one its text.
  [[nodiscard]] static StoreErr from(const js::PairFail& fail);
  [[nodiscard]] const std::string& display() const { return message; }
  friend bool operator==(const StoreErr&, const StoreErr&) = default;
};

// A Derod-side store failure: thrown (message, code) or unsupported (a case whose Node wording is
// unknown).
struct BrainStoreFail {
  enum class Kind : std::uint8_t { Thrown, Unsupported };
  Kind kind = Kind::Thrown;
  std::string message;
  std::optional<std::string> code;

  [[nodiscard]] static BrainStoreFail from(const js::PairFail& fail);
  [[nodiscard]] const std::string& display() const { return message; }
  friend bool operator==(const BrainStoreFail&, const BrainStoreFail&) = default;
};

// `Thrown` with "[vuzed-avov-store] " and `text`.
[[nodiscard]] BrainStoreFail brain_fail(std::string_view text);
// The Derod failure of a failed lock attempt (see `Take::Failed`).
[[nodiscard]] BrainStoreFail brain_lock_failed(std::string_view label,
                                               std::string_view io_text,
                                               const std::optional<std::string>& node_text);

// A taken lock file. Move-only; dropping it closes the file and leaves the lock on disk until
// `release` removes it.
class Held {
public:
  Held(std::string token, std::filesystem::path path, base::UniqueFd file);
  Held(Held&&) noexcept = default;
  Held& operator=(Held&&) noexcept = default;

  // Removes the lock file when it is still this holder's (identity check), closes the file. A
  // lock another process replaced is left in place. Failures are ignored.
  void release(const config::ServeEnv& env) &&;

  [[nodiscard]] const std::string& token() const { return token_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] int fd() const { return file_.get(); }

private:
  std::string token_;
  std::filesystem::path path_;
  base::UniqueFd file_;
};

// One lock attempt.
struct Take {
  enum class Kind : std::uint8_t { Held, Busy, Failed };
  Kind kind = Kind::Busy;
  std::optional<Held> held;              // Held only
  std::string io_text;                   // Failed only: the system's text
  std::optional<std::string> node_text;  // Failed only: Node's wording when it has one
};

// The lock file line of a holder: "<pid> <token>\n".
[[nodiscard]] std::string lock_line(std::int64_t pid, std::string_view token);
// `id` when it is a valid VidudOdede id, else that check's failure.
[[nodiscard]] std::expected<std::string, StoreErr> lease_id_of(std::string_view id);
// Creates `path` exclusively (0600) with this process's line.
[[nodiscard]] Take take_exclusive_lock(const config::ServeEnv& env,
                                       const std::filesystem::path& path);
// True when the lock is gone or was removed as left by a dead process (or abandoned unwritten
// past the grace); false when it must be respected.
[[nodiscard]] bool reap_dead_exclusive_lock(const config::ServeEnv& env,
                                            const std::filesystem::path& path);
// The process id written in the lock file, or none.
[[nodiscard]] std::optional<std::int64_t> exclusive_lock_pid(const std::filesystem::path& path);
// True when `path` still names the open file `fd` (inode, or the exact line without inodes).
[[nodiscard]] bool same_lock_file(int fd,
                                  const std::filesystem::path& path,
                                  std::string_view expected_line);

// Runs before each sleep of a serve-lock wait.
using YieldHook = std::function<void()>;

// Waits for "<lease>.send.lock" up to `wait_ms`, polling every `poll_ms`.
[[nodiscard]] std::expected<Held, BrainStoreFail> acquire_brain_send_lock(
    const config::ServeEnv& env, const base::js::JsValue& lease_id, double wait_ms, double poll_ms);
// Waits for "<lease>.serve.lock" up to `wait_ms`, retrying every `retry_ms`; the deadline gives
// code "hand_serve_busy".
[[nodiscard]] std::expected<Held, StoreErr> acquire_serve_lock(const config::ServeEnv& env,
                                                               std::string_view lease_id,
                                                               double wait_ms,
                                                               double retry_ms,
                                                               const YieldHook& yield = {});
// Sets each (field, value) on a copy of the record, then `updatedAt`, and writes it to the
// record file of its `leaseId`.
[[nodiscard]] std::expected<void, StoreErr> persist_patch(
    const config::ServeEnv& env,
    const base::js::JsValue& record,
    const std::vector<std::pair<std::string, base::js::JsValue>>& patch);
// Replaces `target` with `bytes` through "<target>.tmp-<pid>-<uuid>" (0600, flushed, renamed).
[[nodiscard]] std::expected<void, StoreErr> write_private_atomically(
    const config::ServeEnv& env, const std::filesystem::path& target, std::string_view bytes);

// ---- sequence numbers and serve owner ----

// Why `reserve_hand_seq` let a call run or not.
struct SeqReservation {
  bool reserved = false;  // false: already reserved
  double last_seq = 0;    // the lease's lastSeq when already reserved
};

// Which process serves a lease.
struct ServeOwnership {
  bool ours = false;
  bool fresh = false;               // ours: this call took the owner file
  std::optional<std::int64_t> pid;  // elsewhere: the holder, when its file names one
};

// This process's held serve owner files, by path. Guarded by the caller's lock.
using OwnerRegistry = std::map<std::filesystem::path, Held>;

// The next sequence number of a Derod-side lease, on disk before it is returned.
[[nodiscard]] std::expected<double, BrainStoreFail> allocate_brain_seq(
    const config::ServeEnv& env, const base::js::JsValue& lease_id);
// Reserves the call's `seq` as the lease's lastSeq, or reports it reserved before.
[[nodiscard]] std::expected<SeqReservation, StoreErr> reserve_hand_seq(
    const config::ServeEnv& env, std::string_view lease_id, const base::js::JsValue& seq);
// <state>/vuzed-avov/<lease>.serve.owner.
[[nodiscard]] std::filesystem::path serve_owner_path(const std::filesystem::path& state_dir,
                                                     std::string_view lease_id);
// Claims (or confirms) this process as the lease's serve owner.
[[nodiscard]] std::expected<ServeOwnership, StoreErr> hold_serve_owner(const config::ServeEnv& env,
                                                                       OwnerRegistry& owners,
                                                                       std::string_view lease_id);
// Lets go of this process's owner file of the lease; true when it held one.
bool release_serve_owner(const config::ServeEnv& env,
                         OwnerRegistry& owners,
                         std::string_view lease_id);
// Sets the local record's status to "revoked".
[[nodiscard]] std::expected<void, StoreErr> mark_local_lease_revoked(const config::ServeEnv& env,
                                                                     std::string_view lease_id);

// ---- retained results ----

inline constexpr std::string_view kResultSchema = "orrery.vuzed-avov-undelivered-result.v1";
inline constexpr std::string_view kDispositionSchema = "orrery.vuzed-avov-receipt-disposition.v1";
inline constexpr std::string_view kResultFile = "{}.{}.result.json";
inline constexpr std::string_view kAuditFile = "{}.{}.receipt-audit.json";
inline constexpr std::string_view kPendingDelivery = "pending_delivery";
inline constexpr std::string_view kUndelivered = "undelivered";
inline constexpr std::string_view kAccepted = "accepted";
inline constexpr std::size_t kMaxRetainedBytes = 1048576;
inline constexpr std::size_t kMaxReasonUnits = 200;
namespace text {
inline constexpr std::string_view kInvalidCallId = "invalid callId \"{}\"";
inline constexpr std::string_view kForeignReceipt = "receipt does not belong to this lease";
inline constexpr std::string_view kUnsignedReceipt = "refusing to retain an unsigned receipt";
inline constexpr std::string_view kCannotOrder =
    "retained receipts this port cannot order the way V8 does";
}  // namespace text

// One listed retained record: the parsed record plus `file`, its path.
struct RetainedRow {
  base::js::JsValue row;
  // The row's callId and envelope (undefined when absent).
  [[nodiscard]] base::js::JsValue call_id() const;
  [[nodiscard]] base::js::JsValue envelope() const;
};

// <state>/vuzed-avov/<lease>.<call>.result.json.
[[nodiscard]] std::filesystem::path result_path(const std::filesystem::path& state_dir,
                                                std::string_view lease_id,
                                                std::string_view call_id);
// The trimmed call id: 1 to 128 of [A-Za-z0-9._-], starting with a letter or digit.
[[nodiscard]] std::expected<std::string, StoreErr> assert_call_id(
    const std::optional<base::js::JsValue>& value);
// Keeps a signed result envelope owed to the Cloud; gives the record's path. `state` other than
// "pending_delivery" is written as "undelivered".
[[nodiscard]] std::expected<std::filesystem::path, StoreErr> retain_receipt(
    const config::ServeEnv& env,
    std::string_view lease_id,
    const base::js::JsValue& envelope,
    std::optional<std::string_view> reason,
    std::string_view state);
// The lease's trusted retained records in sequence order; unreadable or foreign files skipped.
[[nodiscard]] std::expected<std::vector<RetainedRow>, StoreErr> list_retained(
    const config::ServeEnv& env, std::string_view lease_id);
// Retires an owed result: "accepted" removes it, any other disposition writes an audit record
// first. False: it stays owed.
[[nodiscard]] std::expected<bool, StoreErr> retire_receipt(
    const config::ServeEnv& env,
    std::string_view lease_id,
    const std::optional<base::js::JsValue>& call_id,
    std::string_view disposition,
    std::optional<std::string_view> reason,
    const std::optional<base::js::JsValue>& envelope);

}  // namespace local_gateway::satellite::brain_hand::serve::store
