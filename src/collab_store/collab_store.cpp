#include "collab_store/collab_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/js/utf8.hpp"
#include "base/utf8_lossy.hpp"
#include "collab_store/atomic_private_write.hpp"
#include "base/unique_fd.hpp"

namespace collab_store {
namespace {

bool secret_id_ok(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

// Creates `dir` and its missing ancestors with the default mode; an existing folder is fine.
std::expected<void, StoreError> create_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(
        StoreError{fmt::format("create {}: {}", dir.string(), system_error_text(ec.value()))});
  }
  return {};
}

// The whole file at `path`, or the errno of the failed open or read.
std::expected<std::string, int> read_whole(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return std::unexpected(errno);
  }
  std::string text;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return std::unexpected(errno);
    }
    if (n == 0) {
      return text;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
}

template <class T>
void remove_call(std::vector<T>& list, std::string_view call_id) {
  std::erase_if(list, [&](const T& item) { return item.call_id == call_id; });
}

}  // namespace

CollabStore::CollabStore(std::filesystem::path dir, CollabState state)
    : dir_(std::move(dir)), path_(dir_ / kStoreFileName), state_(std::move(state)) {}

std::expected<CollabStore, StoreError> CollabStore::open(std::filesystem::path dir) {
  const std::filesystem::path path = dir / kStoreFileName;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    CollabState fresh;
    fresh.connection_state = std::string(kNotConfigured);
    return CollabStore(std::move(dir), std::move(fresh));
  }
  auto text = read_whole(path);
  if (!text) {
    return std::unexpected(StoreError{
        fmt::format("cannot read {}: {}", path.string(), system_error_text(text.error()))});
  }
  if (!base::js::is_valid_utf8(*text)) {
    return std::unexpected(StoreError{
        fmt::format("cannot read {}: stream did not contain valid UTF-8", path.string())});
  }
  auto state = parse_collab_state(*text);
  if (!state) {
    return std::unexpected(
        StoreError{fmt::format("invalid {}: {}", path.string(), state.error())});
  }
  return CollabStore(std::move(dir), std::move(*state));
}

std::expected<void, StoreError> CollabStore::save() const {
  if (path_.has_parent_path()) {
    if (auto made = create_dir(path_.parent_path()); !made) {
      return std::unexpected(std::move(made.error()));
    }
  }
  auto text = write_collab_state(state_);
  if (!text) {
    return std::unexpected(StoreError{fmt::format("serialize collab store: {}", text.error())});
  }
  text->push_back('\n');
  if (auto written = atomic_private_write(path_, *text); !written) {
    return std::unexpected(StoreError{std::move(written.error())});
  }
  return {};
}

std::expected<std::string, StoreError> CollabStore::put_secret(std::string_view lease_id,
                                                               std::string_view secret) const {
  if (!secret_id_ok(lease_id)) {
    return std::unexpected(StoreError{std::string(kInvalidSecretLeaseId)});
  }
  const std::filesystem::path folder = dir_ / kSecretsFolder;
  if (auto made = create_dir(folder); !made) {
    return std::unexpected(std::move(made.error()));
  }
  const std::filesystem::path file = folder / lease_id;
  if (auto written = atomic_private_write(file, secret); !written) {
    return std::unexpected(StoreError{std::move(written.error())});
  }
  return fmt::format("{}{}", kSecretRefPrefix, base::utf8_lossy::decode(file.native()));
}

std::vector<StoredLease> CollabStore::hand_leases() const {
  std::vector<StoredLease> out;
  for (const auto& lease : state_.leases) {
    if (lease.has_role(kRoleHand) && lease.state == kActiveState) {
      out.push_back(lease);
    }
  }
  return out;
}

StoredLease* CollabStore::lease_mut(std::string_view lease_id) {
  const auto it = std::ranges::find(state_.leases, lease_id, &StoredLease::lease_id);
  return it == state_.leases.end() ? nullptr : &*it;
}

void CollabStore::upsert_lease(StoredLease lease) {
  if (StoredLease* known = lease_mut(lease.lease_id); known != nullptr) {
    *known = std::move(lease);
    return;
  }
  state_.leases.push_back(std::move(lease));
}

void CollabStore::put_pending(PendingCall call) {
  remove_call(state_.pending, call.call_id);
  state_.pending.push_back(std::move(call));
}

void CollabStore::remove_pending(std::string_view call_id) {
  remove_call(state_.pending, call_id);
}

void CollabStore::put_receipt(StoredReceipt receipt) {
  remove_call(state_.receipts, receipt.call_id);
  state_.receipts.push_back(std::move(receipt));
}

void CollabStore::put_unconfirmed(UnconfirmedReturn ret) {
  remove_call(state_.unconfirmed, ret.call_id);
  state_.unconfirmed.push_back(std::move(ret));
}

void CollabStore::remove_unconfirmed(std::string_view call_id) {
  remove_call(state_.unconfirmed, call_id);
}

void CollabStore::set_last_error(std::optional<ErrorView> error) {
  state_.last_error = std::move(error);
}

}  // namespace collab_store
