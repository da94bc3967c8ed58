#pragma once
// The collaboration store: the collaboration state of one state directory, held in memory and
// written whole to "orrery-collab.json" by `save`, with one private secret file per lease under
// "secrets". No lock of its own: the owner serialises every call (one store per directory and
// process, behind the owner's mutex).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collab_store/collab_state.hpp"

namespace collab_store {

inline constexpr std::string_view kStoreFileName = "orrery-collab.json";
inline constexpr std::string_view kSecretsFolder = "secrets";
inline constexpr std::string_view kSecretRefPrefix = "file:";
inline constexpr std::string_view kInvalidSecretLeaseId = "invalid lease id for secret storage";

// A failure of the store; `message` is its whole display form.
struct StoreError {
  std::string message;
};

class CollabStore {
public:
  // Opens the store of `dir` (kept as given, not made absolute). Without a store file (or one
  // whose metadata cannot be read) the state is empty with connection state "not_configured"
  // and nothing is written. Errors: "cannot read <file>: <system error>", "invalid <file>:
  // <reader message>". Blocks.
  [[nodiscard]] static std::expected<CollabStore, StoreError> open(std::filesystem::path dir);

  // Writes the whole state to the store file, creating missing folders (mode 0777 before the
  // umask). Errors: "create <dir>: <system error>", "serialize collab store: <message>", or the
  // writer's message; the file and the state in memory are then unchanged. Blocks.
  [[nodiscard]] std::expected<void, StoreError> save() const;

  // Writes `secret` to "secrets/<lease_id>" (mode 0600, replacing an earlier one) and gives
  // "file:" and that path. The lease id must be 1 or more ASCII letters, digits, "-" or "_"
  // (else "invalid lease id for secret storage", nothing written). The state is not changed.
  [[nodiscard]] std::expected<std::string, StoreError> put_secret(std::string_view lease_id,
                                                                  std::string_view secret) const;

  // Copies of the leases with the hand role whose state is exactly "active", in stored order.
  [[nodiscard]] std::vector<StoredLease> hand_leases() const;
  // The first lease with exactly this id, for change in place; null when none. Valid until the
  // leases change.
  [[nodiscard]] StoredLease* lease_mut(std::string_view lease_id);
  // Replaces the first lease with the same id in its place, else appends it.
  void upsert_lease(StoredLease lease);
  // Removes every pending call with the same call id, then appends `call`.
  void put_pending(PendingCall call);
  // Removes every pending call with this call id.
  void remove_pending(std::string_view call_id);
  // Removes every receipt with the same call id, then appends `receipt`.
  void put_receipt(StoredReceipt receipt);
  // Removes every unconfirmed return with the same call id, then appends `ret`.
  void put_unconfirmed(UnconfirmedReturn ret);
  // Removes every unconfirmed return with this call id.
  void remove_unconfirmed(std::string_view call_id);
  // Replaces the last error; none clears it.
  void set_last_error(std::optional<ErrorView> error);

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const CollabState& state() const { return state_; }
  [[nodiscard]] CollabState& state() { return state_; }

private:
  CollabStore(std::filesystem::path dir, CollabState state);

  std::filesystem::path dir_;
  std::filesystem::path path_;
  CollabState state_;
};

}  // namespace collab_store
