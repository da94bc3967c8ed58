// The private lease store files: directory modes, the 0600 writer, the pairing file, the guarded
// cached load and the ordered listing.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "base/fsio.hpp"
#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/safe_file.hpp"
#include "base/utf8_lossy.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "local_runtime/share_files.hpp"

namespace local_gateway::satellite::brain_hand::store {
namespace {

using base::js::JsObject;
using base::js::JsValue;
using js::JsError;
using js::PairFail;

constexpr std::string_view kDirUninspectable = "{} directory could not be inspected safely";
constexpr std::string_view kDirNotReal = "{} directory must be a real non-symlink directory";
constexpr std::string_view kDirTooBroad =
    "{} directory permissions are too broad; require mode 0700";
constexpr std::string_view kFileUninspectable = "{} could not be inspected safely";
constexpr std::string_view kFileNotSmallRegular = "{} must be a small regular non-symlink file";
constexpr std::string_view kFileTooBroad = "{} permissions are too broad; require mode 0600";
constexpr std::string_view kFileUnopenable = "{} could not be opened without following links";
constexpr std::string_view kFileChanged =
    "{} changed while being opened \u2014 refusing the lease secret";
constexpr std::string_view kFileNotJson = "{} is not valid JSON \u2014 refusing to guess";
constexpr std::string_view kFileSchema = "{} carries schema \"{}\", expected {}";
constexpr std::string_view kFileIdMismatch = "{} leaseId does not match its filename";
constexpr std::string_view kFileBadRole = "{} has an invalid role";
constexpr std::string_view kMixedShapes =
    "VidudOdede records with createdAt stamps of mixed shapes (the JS sorts them with "
    "localeCompare)";

// Serialises a reader's status read, identity check and read against a writer's rename within
// this process.
std::mutex& lease_files() {
  static std::mutex mutex;
  return mutex;
}

// The identity of a lease file as the status read saw it.
struct Seen {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::timespec mtime{};
  std::timespec ctime{};

  bool operator==(const Seen& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// The last record that passed every check at a path. Guarded by its own mutex.
struct SeenCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::pair<Seen, JsValue>> entries;
};

SeenCache& seen_cache() {
  static SeenCache cache;
  return cache;
}

Seen seen_of(const struct stat& st) {
  return Seen{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

PairFail path_refusal(std::string_view sentence, std::string_view path) {
  return store_refusal(fmt::format(fmt::runtime(sentence), path));
}

// mkdir -p with mode 0700 for every folder it creates.
std::expected<void, int> make_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(errno);
    }
  }
  return {};
}

PairFail write_failure(const local_runtime::share_files::IoError& error,
                       const std::filesystem::path& target) {
  using local_runtime::share_files::PrivateStep;
  const std::string temp = error.temp_path.string();
  switch (error.step.value_or(PrivateStep::Write)) {
    case PrivateStep::Open:
      return fs_error(error.os_error, "open", temp);
    case PrivateStep::Write:
      return fs_error(error.os_error, "write", temp);
    case PrivateStep::Rename:
      break;
  }
  return fs_error(error.os_error, "rename", temp, target.string());
}

// The cached record of `path` when the file's status still equals the one it was cached with;
// none on any difference or failure (the caller then takes the guarded road).
std::optional<JsValue> cached_if_unchanged(const std::string& path) {
  std::lock_guard files(lease_files());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  const Seen seen = seen_of(st);
  SeenCache& cache = seen_cache();
  std::lock_guard lock(cache.mutex);
  if (auto it = cache.entries.find(path); it != cache.entries.end() && it->second.first == seen) {
    return it->second.second;
  }
  return std::nullopt;
}

std::expected<std::optional<JsValue>, PairFail> read_lease_file(const std::string& path,
                                                                std::string_view lease_id) {
  const base::safe_file::ReadLimits limits{kMaxLeaseFileBytes, true};
  std::string bytes;
  Seen seen;
  {
    std::lock_guard files(lease_files());
    auto examined = base::safe_file::examine_guarded(path, limits);
    if (!examined) {
      switch (examined.error().refusal) {
        case base::safe_file::ReadRefusal::Unavailable:
          if (examined.error().os_error == ENOENT) {
            return std::optional<JsValue>();
          }
          return std::unexpected(path_refusal(kFileUninspectable, path));
        case base::safe_file::ReadRefusal::TooBroad:
          return std::unexpected(path_refusal(kFileTooBroad, path));
        default:
          return std::unexpected(path_refusal(kFileNotSmallRegular, path));
      }
    }
    seen = seen_of(*examined);
    {
      SeenCache& cache = seen_cache();
      std::lock_guard lock(cache.mutex);
      if (auto it = cache.entries.find(path);
          it != cache.entries.end() && it->second.first == seen) {
        return std::optional<JsValue>(it->second.second);
      }
    }
    auto read = base::safe_file::read_examined(path, *examined, limits);
    if (!read) {
      switch (read.error().refusal) {
        case base::safe_file::ReadRefusal::Changed:
          return std::unexpected(path_refusal(kFileChanged, path));
        case base::safe_file::ReadRefusal::TooLarge:
          return std::unexpected(path_refusal(kFileNotSmallRegular, path));
        default:
          return std::unexpected(path_refusal(kFileUnopenable, path));
      }
    }
    bytes = std::move(*read);
  }
  auto parsed = base::js::parse(base::utf8_lossy::decode(bytes));
  if (!parsed) {
    if (parsed.error().code == base::js::JsonErrorCode::LoneSurrogate ||
        parsed.error().code == base::js::JsonErrorCode::NestingTooDeep) {
      return std::unexpected(PairFail::unsupported_case(parsed.error().message));
    }
    return std::unexpected(path_refusal(kFileNotJson, path));
  }
  const JsValue* schema = parsed->prop("schema");
  if (schema == nullptr || !schema->is<std::string>() ||
      *schema->get_if<std::string>() != kLeaseSchema) {
    return std::unexpected(store_refusal(
        fmt::format(fmt::runtime(kFileSchema), path, js::js_string_of(schema), kLeaseSchema)));
  }
  const JsValue* id = parsed->prop("leaseId");
  if (id == nullptr || !id->is<std::string>() || *id->get_if<std::string>() != lease_id) {
    return std::unexpected(path_refusal(kFileIdMismatch, path));
  }
  const JsValue* role = parsed->prop("role");
  const std::string* role_text = role != nullptr ? role->get_if<std::string>() : nullptr;
  if (role_text == nullptr || (*role_text != kRoleHand && *role_text != kRoleBrain)) {
    return std::unexpected(path_refusal(kFileBadRole, path));
  }
  if (auto normalized = normalize_record(reader(*parsed), false); !normalized) {
    return std::unexpected(std::move(normalized.error()));
  }
  SeenCache& cache = seen_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.entries.size() >= kSeenCapacity && !cache.entries.contains(path)) {
    cache.entries.clear();
  }
  cache.entries.insert_or_assign(path, std::pair{seen, *parsed});
  return std::optional<JsValue>(std::move(*parsed));
}

}  // namespace

std::filesystem::path store_dir(const std::filesystem::path& state_dir) {
  return state_dir / kStoreDirName;
}

std::filesystem::path lease_path(const std::filesystem::path& state_dir,
                                 std::string_view lease_id) {
  return store_dir(state_dir) / fmt::format("{}{}", lease_id, kLeaseFileSuffix);
}

PairFail fs_error(int os_error,
                  std::string_view operation,
                  std::string_view path,
                  std::optional<std::string_view> second) {
  const std::error_code error(os_error, std::generic_category());
  base::Fail fail = base::fsio::node_error(error, operation, path, second);
  if (auto* worded = std::get_if<base::Fail::Error>(&fail.kind)) {
    const auto row = base::fsio::uv_error(error);
    return PairFail::of(JsError::error(std::move(worded->message),
                                       row ? std::optional<std::string>(row->code) : std::nullopt));
  }
  return PairFail::unsupported_case(std::get<base::Fail::Unsupported>(fail.kind).reason);
}

std::expected<bool, PairFail> inspect_private_directory(const std::filesystem::path& dir,
                                                        std::string_view label,
                                                        bool create) {
  if (create) {
    if (auto made = make_private_dirs(dir); !made) {
      return std::unexpected(fs_error(made.error(), "mkdir", dir.string()));
    }
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (!create && errno == ENOENT) {
      return false;
    }
    return std::unexpected(path_refusal(kDirUninspectable, label));
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(path_refusal(kDirNotReal, label));
  }
  if ((st.st_mode & 077) != 0 && create) {
    struct stat again {};
    if (::chmod(dir.c_str(), 0700) == 0 && ::lstat(dir.c_str(), &again) == 0) {
      st = again;
    }
  }
  if ((st.st_mode & 077) != 0) {
    return std::unexpected(path_refusal(kDirTooBroad, label));
  }
  return true;
}

std::expected<std::filesystem::path, PairFail> ensure_private_store_dir(
    const std::filesystem::path& state_dir) {
  if (auto state = inspect_private_directory(state_dir, kStateLabel, true); !state) {
    return std::unexpected(std::move(state.error()));
  }
  std::filesystem::path store = store_dir(state_dir);
  if (auto inspected = inspect_private_directory(store, kStoreLabel, true); !inspected) {
    return std::unexpected(std::move(inspected.error()));
  }
  return store;
}

std::expected<bool, PairFail> inspect_private_store_dir(const std::filesystem::path& state_dir) {
  auto state = inspect_private_directory(state_dir, kStateLabel, false);
  if (!state || !*state) {
    return state;
  }
  return inspect_private_directory(store_dir(state_dir), kStoreLabel, false);
}

void chmod_quietly(const std::filesystem::path& path) {
  (void)::chmod(path.c_str(), 0600);
}

std::expected<void, PairFail> write_file_0600(const std::filesystem::path& state_dir,
                                              const std::filesystem::path& target,
                                              const JsValue& value) {
  if (auto store = ensure_private_store_dir(state_dir); !store) {
    return std::unexpected(std::move(store.error()));
  }
  const std::string text = base::js::stringify_pretty(value, 2);
  std::unique_lock files(lease_files(), std::defer_lock);
  local_runtime::share_files::PrivateWrite options;
  options.before_rename = [&files] { files.lock(); };
  auto written = local_runtime::share_files::replace_private(target, text, options);
  if (!written) {
    return std::unexpected(write_failure(written.error(), target));
  }
  chmod_quietly(target);
  return {};
}

std::expected<std::filesystem::path, PairFail> write_pairing_file(
    const std::filesystem::path& state_dir,
    std::string_view pairing,
    const std::optional<JsValue>& lease_id) {
  auto id = assert_lease_id(lease_id);
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  auto store = ensure_private_store_dir(state_dir);
  if (!store) {
    return std::unexpected(std::move(store.error()));
  }
  const std::filesystem::path path = *store / fmt::format("{}{}", *id, kPairingFileSuffix);
  const std::string text = fmt::format("{}\n", base::js::js_trim(pairing));
  if (auto written = local_runtime::share_files::replace_private(path, text); !written) {
    return std::unexpected(write_failure(written.error(), path));
  }
  chmod_quietly(path);
  return path;
}

std::expected<JsValue, PairFail> save_brain_side_lease(const std::filesystem::path& state_dir,
                                                       const FieldReader& fields,
                                                       std::string_view now) {
  auto normalized = normalize_record(fields, true);
  if (!normalized) {
    return std::unexpected(std::move(normalized.error()));
  }
  JsObject record;
  record.set("schema", JsValue(kLeaseSchema));
  record.set("role", JsValue(kRoleBrain));
  for (auto& entry : normalized->get_if<JsObject>()->entries) {
    record.set(entry.key, std::move(entry.value));
  }
  record.set("seq", JsValue(0));
  record.set("status", JsValue(kStatusActive));
  record.set("createdAt", JsValue(now));
  record.set("updatedAt", JsValue(now));
  JsValue out(std::move(record));
  const std::string id = out.prop("leaseId")->to_js_string();
  if (auto written = write_file_0600(state_dir, lease_path(state_dir, id), out); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return out;
}

std::expected<std::optional<JsValue>, PairFail> load_local_lease(
    const std::filesystem::path& state_dir, const std::optional<JsValue>& lease_id) {
  auto id = assert_lease_id(lease_id);
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  // Joined as text: this is the hot road of every served call.
  const std::string& state = state_dir.native();
  const std::string path =
      fmt::format("{}{}{}/{}{}", state, state.empty() || state.back() == '/' ? "" : "/",
                  kStoreDirName, *id, kLeaseFileSuffix);
  // An unchanged file (same device, inode, size and times) passed every check when it was
  // cached, its folders' included; serving it costs one status read. A folder loosened since is
  // reported once the file changes.
  if (auto cached = cached_if_unchanged(path)) {
    return cached;
  }
  auto inspected = inspect_private_store_dir(state_dir);
  if (!inspected) {
    return std::unexpected(std::move(inspected.error()));
  }
  if (!*inspected) {
    return std::optional<JsValue>();
  }
  return read_lease_file(path, *id);
}

std::expected<std::vector<std::string>, int> readdir_sorted(const std::filesystem::path& dir) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) {
    return std::unexpected(errno);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") {
      names.push_back(base::utf8_lossy::decode(name));
    }
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::size_t> iso_shape(std::string_view text) {
  constexpr std::string_view kLong = "dddd-dd-ddTdd:dd:dd.dddZ";
  constexpr std::string_view kShort = "dddd-dd-ddTdd:dd:ddZ";
  for (const std::string_view shape : {kLong, kShort}) {
    if (text.size() != shape.size()) {
      continue;
    }
    bool fits = true;
    for (std::size_t i = 0; i < shape.size() && fits; ++i) {
      fits = shape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
    }
    return fits ? std::optional<std::size_t>(shape.size()) : std::nullopt;
  }
  return std::nullopt;
}

std::expected<std::vector<JsValue>, PairFail> list_local_leases(
    const std::filesystem::path& state_dir, std::optional<std::string_view> role) {
  auto inspected = inspect_private_store_dir(state_dir);
  if (!inspected) {
    return std::unexpected(std::move(inspected.error()));
  }
  std::vector<JsValue> records;
  if (!*inspected) {
    return records;
  }
  const std::string store = store_dir(state_dir).string();
  auto names = readdir_sorted(store);
  if (!names) {
    return records;
  }
  for (const std::string& name : *names) {
    if (!name.ends_with(kLeaseFileSuffix)) {
      continue;
    }
    const std::string id = name.substr(0, name.size() - kLeaseFileSuffix.size());
    if (!is_lease_id(id)) {
      continue;
    }
    auto record = read_lease_file(fmt::format("{}/{}", store, name), id);
    if (!record) {
      return std::unexpected(std::move(record.error()));
    }
    if (!*record) {
      continue;
    }
    const JsValue* record_role = (*record)->prop("role");
    const bool keep = !role ||
                      (record_role != nullptr && record_role->is<std::string>() &&
                       *record_role->get_if<std::string>() == *role) ||
                      (*role == kRoleHand && serves_hand(**record));
    if (keep) {
      records.push_back(std::move(**record));
    }
  }
  if (records.size() < 2) {
    return records;
  }
  std::vector<std::pair<std::string, std::size_t>> stamps;
  stamps.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string stamp = js::js_string_of(records[i].prop("createdAt"));
    const auto shape = iso_shape(stamp);
    if (!shape || (!stamps.empty() && *iso_shape(stamps.front().first) != *shape)) {
      return std::unexpected(PairFail::unsupported_case(std::string(kMixedShapes)));
    }
    stamps.emplace_back(std::move(stamp), i);
  }
  std::stable_sort(stamps.begin(), stamps.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<JsValue> sorted;
  sorted.reserve(records.size());
  for (const auto& [stamp, index] : stamps) {
    sorted.push_back(std::move(records[index]));
  }
  return sorted;
}

std::vector<std::string> worker_lease_roots(const std::filesystem::path& state_dir,
                                            std::string_view cloud_url,
                                            std::string_view brain_worker_node_id) {
  std::vector<std::string> roots;
  auto origin = normalize_brain_hand_cloud_origin(cloud_url, "configured");
  if (!origin) {
    return roots;
  }
  auto records = list_local_leases(state_dir, kRoleBrain);
  if (!records) {
    return roots;
  }
  const auto is_text = [](const JsValue& record, std::string_view key, std::string_view want) {
    const JsValue* v = record.prop(key);
    return v != nullptr && v->is<std::string>() && *v->get_if<std::string>() == want;
  };
  for (const JsValue& record : *records) {
    const JsValue* secret = record.prop("secret");
    const JsValue* root = record.prop("workspaceRoot");
    const std::string* root_text = root != nullptr ? root->get_if<std::string>() : nullptr;
    if (is_text(record, "status", kStatusActive) && secret != nullptr && secret->truthy() &&
        is_text(record, "cloud", *origin) &&
        is_text(record, "brainWorkerNodeId", brain_worker_node_id) && root_text != nullptr &&
        root_text->starts_with('/') &&
        std::find(roots.begin(), roots.end(), *root_text) == roots.end()) {
      roots.push_back(*root_text);
    }
  }
  return roots;
}

}  // namespace local_gateway::satellite::brain_hand::store
