#pragma once
// The local lease records of a Derod-Dezi binding ("orrery.vuzed-avov-lease-local.v1"): their
// normalisation, the one-time pairing string "bhp1.<base64url>", the private lease store files
// under <state>/vuzed-avov (atomic 0600 writes, guarded cached loads, the ordered listing), and
// the Dezi's adoption of a lease against the Cloud's canonical record. Free functions; loads and
// writes may run on any thread (the file lock and the cache are internally locked).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/js.hpp"

namespace local_gateway::satellite::brain_hand::store {

inline constexpr std::string_view kLeaseSchema = "orrery.vuzed-avov-lease-local.v1";
inline constexpr std::string_view kStorePrefix = "[vuzed-avov-store] ";
inline constexpr std::string_view kPairingPrefix = "bhp1.";
inline constexpr std::string_view kLeaseIdPrefix = "bhl_";
inline constexpr std::string_view kStoreDirName = "vuzed-avov";
inline constexpr std::string_view kLeaseFileSuffix = ".json";
inline constexpr std::string_view kPairingFileSuffix = ".pairing";
inline constexpr std::string_view kStateLabel = "Orrery state";
inline constexpr std::string_view kStoreLabel = "VidudOdede store";
inline constexpr std::string_view kRoleBrain = "brain";
inline constexpr std::string_view kRoleHand = "hand";
inline constexpr std::string_view kStatusActive = "active";
// Largest lease file that is read.
inline constexpr std::size_t kMaxLeaseFileBytes = 262144;
// Entries of the in-process cache of loaded records before it is emptied.
inline constexpr std::size_t kSeenCapacity = 4096;

// Reads one field of a record by name; an empty result is undefined.
using FieldReader = std::function<std::optional<base::js::JsValue>(std::string_view)>;

// The field reader over `value`: an object's own property (a copy), else undefined.
[[nodiscard]] FieldReader reader(base::js::JsValue value);

// A store refusal: an Error whose message is "[vuzed-avov-store] " and `sentence`, no code.
[[nodiscard]] js::PairFail store_refusal(std::string_view sentence);

// ---- records ----

// The normalised record in its key order (formal: authorization, leaseId, secret, cloud,
// brainWorkerNodeId, handDeviceId, workspaceRoot, provenancePolicy, epoch, taskId; legacy:
// leaseId ... workspaceRoot, workspaceScope, provenancePolicy, capabilities, epoch, taskId).
// `validate` tests a present authorization document.
[[nodiscard]] std::expected<base::js::JsValue, js::PairFail> normalize_record(
    const FieldReader& fields, bool validate);
// `normalize_record` with validation.
[[nodiscard]] std::expected<base::js::JsValue, js::PairFail> normalize_common(
    const FieldReader& fields);

// The capability words, trimmed, unique, ascending: a non-empty subset of read/write.
[[nodiscard]] std::expected<std::vector<std::string>, js::PairFail> normalize_capabilities(
    const std::optional<base::js::JsValue>& value);

// Tests an authorization document with the Dezi binding check; its refusal passes through as an
// Error with the check's code.
[[nodiscard]] std::expected<void, js::PairFail> validate_authorization(
    const base::js::JsValue& value);

// The origin of a Cloud URL: https, or http to a loopback host; no credentials, path, query or
// fragment. `label` names the URL in refusals.
[[nodiscard]] std::expected<std::string, js::JsError> normalize_brain_hand_cloud_origin(
    std::string_view text, std::string_view label);

// True when `id` is "bhl_" and 1 to 160 of [A-Za-z0-9_-] (no trimming).
[[nodiscard]] bool is_lease_id(std::string_view id);

// The trimmed VidudOdede id ("bhl_" and 1 to 160 of [A-Za-z0-9_-]).
[[nodiscard]] std::expected<std::string, js::PairFail> assert_lease_id(
    const std::optional<base::js::JsValue>& value);

// True for "/" or "\" first, or a drive letter, ":" and a separator.
[[nodiscard]] bool any_absolute(std::string_view text);

// True for a record of role "hand", or one holding a truthy admittedRoot and a safe-integer
// lastSeq (a device that adopted a lease it admitted as Derod).
[[nodiscard]] bool serves_hand(const base::js::JsValue& record);

// "bhp1." and the base64url of the normalised record's compact JSON.
[[nodiscard]] std::expected<std::string, js::PairFail> encode_pairing(
    const base::js::JsValue& record);
// The normalised record a pairing string carries.
[[nodiscard]] std::expected<base::js::JsValue, js::PairFail> decode_pairing(std::string_view text);

// ---- files ----

// <state>/vuzed-avov.
[[nodiscard]] std::filesystem::path store_dir(const std::filesystem::path& state_dir);
// <state>/vuzed-avov/<id>.json; `lease_id` must be one `assert_lease_id` accepted.
[[nodiscard]] std::filesystem::path lease_path(const std::filesystem::path& state_dir,
                                               std::string_view lease_id);

// True when `dir` exists as a real 0700 directory, false when missing and `create` is clear;
// with `create` it is made (0700, parents too) or tightened to 0700.
[[nodiscard]] std::expected<bool, js::PairFail> inspect_private_directory(
    const std::filesystem::path& dir, std::string_view label, bool create);
// Creates or tightens the state and store directories; gives the store directory.
[[nodiscard]] std::expected<std::filesystem::path, js::PairFail> ensure_private_store_dir(
    const std::filesystem::path& state_dir);
// True when both directories exist and are private, false when either is missing; never
// creates or repairs.
[[nodiscard]] std::expected<bool, js::PairFail> inspect_private_store_dir(
    const std::filesystem::path& state_dir);

// Replaces `target` with the value's JSON (two-space indent, no final newline) through the
// private writer: "<target>.tmp-<pid>-<uuid>" created exclusively with 0600, flushed, renamed
// under the file lock, folder flushed.
[[nodiscard]] std::expected<void, js::PairFail> write_file_0600(
    const std::filesystem::path& state_dir,
    const std::filesystem::path& target,
    const base::js::JsValue& value);
// Sets mode 0600, ignoring failure.
void chmod_quietly(const std::filesystem::path& path);
// Writes the trimmed pairing string and one line feed to <store>/<id>.pairing; gives its path.
[[nodiscard]] std::expected<std::filesystem::path, js::PairFail> write_pairing_file(
    const std::filesystem::path& state_dir,
    std::string_view pairing,
    const std::optional<base::js::JsValue>& lease_id);
// Normalises and writes the Derod's record (role brain, seq 0, status active); gives it.
[[nodiscard]] std::expected<base::js::JsValue, js::PairFail> save_brain_side_lease(
    const std::filesystem::path& state_dir, const FieldReader& fields, std::string_view now);
// The stored record of a lease as the file holds it, none when there is no such lease. A file
// unchanged since it was last loaded (same device, inode, size, mtime and ctime) is served from
// the in-process cache.
[[nodiscard]] std::expected<std::optional<base::js::JsValue>, js::PairFail> load_local_lease(
    const std::filesystem::path& state_dir, const std::optional<base::js::JsValue>& lease_id);
// The entry names of `dir`, ascending by bytes, or the errno of opening it.
[[nodiscard]] std::expected<std::vector<std::string>, int> readdir_sorted(
    const std::filesystem::path& dir);
// Every stored record (only "<id>.json" names count), filtered by role ("hand" also takes a
// record that `serves_hand`), ordered by createdAt.
[[nodiscard]] std::expected<std::vector<base::js::JsValue>, js::PairFail> list_local_leases(
    const std::filesystem::path& state_dir, std::optional<std::string_view> role);
// 24 for "YYYY-MM-DDTHH:MM:SS.mmmZ", 20 for the form without milliseconds, else none.
[[nodiscard]] std::optional<std::size_t> iso_shape(std::string_view text);
// The workspace roots of the active Derod records of this Cloud and Worker node; never fails.
[[nodiscard]] std::vector<std::string> worker_lease_roots(const std::filesystem::path& state_dir,
                                                          std::string_view cloud_url,
                                                          std::string_view brain_worker_node_id);
// Node's wording of a failed file call ("<CODE>: <text>, <op> '<path>'[ -> '<second>']").
[[nodiscard]] js::PairFail fs_error(int os_error,
                                    std::string_view operation,
                                    std::string_view path,
                                    std::optional<std::string_view> second = std::nullopt);

// ---- Dezi-side adoption ----

// A prepared adoption: the lease id and the Dezi record ready to be written.
struct HandAdoption {
  std::string lease_id;
  base::js::JsValue record;
};

// A worktree the adoption is bound to: its path (the admitted root) and its record form.
struct AdoptionWorktree {
  std::string path;
  base::js::JsValue record;
};

// Checks the pairing string against the Cloud's canonical lease field by field, this device's
// id and trusted Cloud, pins the workspace root and builds the Dezi record over any existing
// one. Reads the store; writes nothing.
[[nodiscard]] std::expected<HandAdoption, js::PairFail> prepare_hand_side_adoption(
    const std::filesystem::path& state_dir,
    std::string_view pairing,
    const base::js::JsValue& canonical_lease,
    std::string_view trusted_cloud,
    const std::optional<base::js::JsValue>& configured_hand_device_id,
    std::optional<std::string_view> explicit_root,
    std::string_view now);
// {realpath, dev, ino} of the directory `root` resolves to (links followed).
[[nodiscard]] std::expected<base::js::JsValue, js::PairFail> pin_admitted_workspace_root(
    std::string_view root);
// Writes a prepared adoption.
[[nodiscard]] std::expected<void, js::PairFail> persist_hand_side_adoption(
    const std::filesystem::path& state_dir, const HandAdoption& adoption);
// Prepares (the worktree's path as the root), adds worktree, ownerMode and accountId, writes;
// gives the written record.
[[nodiscard]] std::expected<base::js::JsValue, js::PairFail> adopt_hand_side_lease_in(
    const std::filesystem::path& state_dir,
    std::string_view pairing,
    const base::js::JsValue& canonical_lease,
    std::string_view trusted_cloud,
    const std::optional<base::js::JsValue>& configured_hand_device_id,
    bool owner_mode,
    const std::optional<AdoptionWorktree>& worktree,
    std::string_view now);
// Follows a change of a formal lease's authorization document in the Cloud: true when the local
// record was rewritten, false when nothing changed.
[[nodiscard]] std::expected<bool, js::PairFail> refresh_authorization(
    const std::filesystem::path& state_dir,
    std::string_view lease_id,
    const base::js::JsValue& cloud_lease);

}  // namespace local_gateway::satellite::brain_hand::store
