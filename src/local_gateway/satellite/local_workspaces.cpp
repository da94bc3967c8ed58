#include "local_gateway/satellite/local_workspaces.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/js/uri.hpp"
#include "base/js/value.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "base/utf8_lossy.hpp"
#include "local_gateway/satellite/collate.hpp"
#include "local_gateway/satellite/flavour_path.hpp"

namespace local_gateway::satellite::local_workspaces {
namespace {

using inventory_env::InventoryEnv;
using inventory_env::Platform;
using inventory_env::Scan;

constexpr std::array<std::string_view, 5> kEditors = {"Code", "Code - Insiders", "Cursor",
                                                      "Windsurf", "VSCodium"};
constexpr std::array<std::string_view, 9> kDefaultRepoFolders = {
    "Documents", "Desktop", "Developer", "Projects", "projects", "src", "code", "work", "repos"};

// Metadata of a native path, links followed or not; false when it cannot be read.
bool stat_native(const std::filesystem::path& path, struct stat& st, bool follow) {
  return (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
}

bool native_exists(const std::filesystem::path& path) {
  struct stat st{};
  return stat_native(path, st, true);
}

bool native_is_folder(const std::filesystem::path& path) {
  struct stat st{};
  return stat_native(path, st, true) && S_ISDIR(st.st_mode);
}

// At most `limit` bytes of the file; nothing when it cannot be opened or read.
std::optional<std::string> read_head_bytes(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string out(limit, '\0');
  in.read(out.data(), static_cast<std::streamsize>(limit));
  if (in.bad()) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

std::optional<std::string> read_file_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return std::nullopt;
  }
  return out;
}

// The objects among the lines of a log head, in order.
std::vector<base::js::JsObject> log_objects(std::string_view head) {
  std::vector<base::js::JsObject> out;
  std::size_t start = 0;
  while (start <= head.size()) {
    const std::size_t end = std::min(head.find('\n', start), head.size());
    const std::string_view line = head.substr(start, end - start);
    start = end + 1;
    if (base::js::js_trim(line).empty()) {
      continue;
    }
    auto parsed = base::js::parse(line);
    if (parsed && parsed->is<base::js::JsObject>()) {
      out.push_back(std::move(*parsed->get_if<base::js::JsObject>()));
    }
  }
  return out;
}

// A drive letter alone, with a colon, optionally followed by a backslash.
bool is_bare_drive(std::string_view root) {
  return (root.size() == 2 || (root.size() == 3 && root[2] == '\\')) &&
         base::is_ascii_alpha(root[0]) && root[1] == ':';
}

// The discovery of one call: the result list and the roots already taken.
class WorkspaceDiscovery {
public:
  explicit WorkspaceDiscovery(const InventoryEnv& env) : env_(env), scan_(env) {}

  std::vector<Workspace> run() {
    codex_sources();
    cursor_projects();
    editor_state_files();
    repository_roots();
    std::stable_sort(found_.begin(), found_.end(), [](const Workspace& a, const Workspace& b) {
      return collate::locale_compare(a.root, b.root) < 0;
    });
    return std::move(found_);
  }

private:
  [[nodiscard]] bool windows() const { return env_.platform == Platform::Windows; }
  [[nodiscard]] std::string join(std::initializer_list<std::string_view> parts) const {
    return flavour_path::join(env_.platform, parts);
  }

  void push_workspace(const std::optional<std::string>& path, std::string_view source) {
    if (!path || !scan_.is_absolute_root(*path)) {
      return;
    }
    const auto root = scan_.resolve(*path);
    if (!root || taken_.contains(*root)) {
      return;
    }
    const auto tmp = scan_.resolve(env_.tmp_dir);
    if (*root == "/" || *root == env_.home || (tmp && *root == *tmp) || is_bare_drive(*root)) {
      return;
    }
    const std::string sep = windows() ? "\\" : "/";
    if (root->find(sep + ".external" + sep + "worktrees" + sep) != std::string::npos ||
        root->find(sep + ".cursor" + sep + "worktrees" + sep) != std::string::npos) {
      return;
    }
    if (!native_is_folder(scan_.fs_path(*root))) {
      return;
    }
    taken_.insert(*root);
    found_.push_back({*root, std::string(source)});
  }

  [[nodiscard]] std::optional<std::string> session_head(std::string_view file) const {
    const auto bytes = read_head_bytes(scan_.fs_path(file), kHeadBytes);
    if (!bytes) {
      return std::nullopt;
    }
    return base::js::js_slice_utf16(base::utf8_lossy::decode(*bytes), kHeadUnits);
  }

  void walk_sessions(const std::string& folder, int depth, std::vector<std::string>& files) const {
    if (depth >= kMaxSessionDepth || files.size() >= kMaxSessionFiles) {
      return;
    }
    const auto entries = scan_.read_dir(folder);
    if (!entries) {
      return;
    }
    for (const auto& entry : *entries) {
      if (files.size() >= kMaxSessionFiles) {
        break;
      }
      std::string path = join({folder, entry.name});
      if (entry.is_dir) {
        walk_sessions(path, depth + 1, files);
      } else if (entry.is_file && entry.name.size() > 5 && entry.name.ends_with(".jsonl")) {
        files.push_back(std::move(path));
      }
    }
  }

  void walk_recent_codex_sessions(const std::string& folder) {
    std::vector<std::string> files;
    walk_sessions(folder, 0, files);
    const double cutoff = env_.now_ms - kSessionWindowMs;
    std::vector<std::pair<double, std::string>> recent;
    for (auto& file : files) {
      const auto time = scan_.mtime(file);
      if (time && *time >= cutoff) {
        recent.emplace_back(*time, std::move(file));
      }
    }
    std::stable_sort(recent.begin(), recent.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (recent.size() > kMaxSessionFiles) {
      recent.resize(kMaxSessionFiles);
    }
    for (const auto& [time, file] : recent) {
      push_workspace(cwd_from_codex_session(file), kSourceCodex);
    }
  }

  [[nodiscard]] std::optional<std::string> cwd_from_codex_session(std::string_view file) const {
    const auto head = session_head(file);
    if (!head) {
      return std::nullopt;
    }
    for (const auto& object : log_objects(*head)) {
      const base::js::JsValue* candidate = nullptr;
      const base::js::JsValue* payload = object.get("payload");
      if (payload != nullptr && !payload->is<std::nullptr_t>()) {
        const base::js::JsValue* inner = payload->prop("cwd");
        if (inner != nullptr && inner->truthy()) {
          candidate = inner;
        }
      }
      if (candidate == nullptr) {
        candidate = object.get("cwd");
      }
      const auto* text = candidate != nullptr ? candidate->get_if<std::string>() : nullptr;
      if (text != nullptr && scan_.is_absolute_root(*text)) {
        return scan_.resolve(*text);
      }
    }
    return std::nullopt;
  }

  void codex_sources() {
    walk_recent_codex_sessions(env_.codex_sessions_dir ? *env_.codex_sessions_dir
                                                       : join({env_.home, ".codex", "sessions"}));
    if (env_.codex_sessions_dir) {
      return;
    }
    const auto entries = scan_.read_dir(env_.home);
    if (!entries) {
      return;
    }
    for (const auto& entry : *entries) {
      if (entry.name.starts_with(".codex-")) {
        walk_recent_codex_sessions(join({env_.home, entry.name, "sessions"}));
      }
    }
  }

  // The cwd of the newest transcript in a project folder.
  [[nodiscard]] std::optional<std::string> transcript_cwd(const std::string& project) const {
    const auto entries = scan_.read_dir(project);
    if (!entries) {
      return std::nullopt;
    }
    std::optional<std::pair<double, std::string>> newest;
    for (const auto& entry : *entries) {
      if (entry.name.size() < 6 || !entry.name.ends_with(".jsonl")) {
        continue;
      }
      const auto time = scan_.mtime(join({project, entry.name}));
      if (time && (!newest || *time > newest->first)) {
        newest.emplace(*time, entry.name);
      }
    }
    if (!newest) {
      return std::nullopt;
    }
    const auto head = session_head(join({project, newest->second}));
    if (!head) {
      return std::nullopt;
    }
    for (const auto& object : log_objects(*head)) {
      const base::js::JsValue* cwd = object.get("cwd");
      const auto* text = cwd != nullptr ? cwd->get_if<std::string>() : nullptr;
      if (text != nullptr && scan_.is_absolute_root(*text)) {
        return scan_.normalize_root(*text);
      }
    }
    return std::nullopt;
  }

  [[nodiscard]] std::optional<std::string> walk_existing(const std::string& base,
                                                         const std::vector<std::string>& segments,
                                                         std::size_t start) const {
    if (start == segments.size()) {
      return base;
    }
    for (std::size_t end = segments.size(); end > start; --end) {
      std::string candidate;
      for (std::size_t i = start; i < end; ++i) {
        if (i > start) {
          candidate += '-';
        }
        candidate += segments[i];
      }
      const std::string path = join({base, candidate});
      if (native_exists(scan_.fs_path(path))) {
        if (auto found = walk_existing(path, segments, end)) {
          return found;
        }
      }
    }
    return std::nullopt;
  }

  [[nodiscard]] static std::vector<std::string> split_dashes(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
      const std::size_t dash = text.find('-', start);
      out.emplace_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
      if (dash == std::string_view::npos) {
        return out;
      }
      start = dash + 1;
    }
  }

  // The project path a folder name encodes with its separators written as "-".
  [[nodiscard]] std::optional<std::string> decode_project_name(std::string_view n) const {
    if (windows() && n.size() > 2) {
      const bool dashed = n.size() >= 3 && n[0] == '-' && base::is_ascii_alpha(n[1]) && n[2] == '-';
      const bool plain = n.size() >= 3 && base::is_ascii_alpha(n[0]) && n[1] == '-' && n[2] == '-';
      if (dashed || plain) {
        const char letter = base::ascii_upper(dashed ? n[1] : n[0]);
        const std::string base = std::string(1, letter) + ":\\";
        return walk_existing(base, split_dashes(n.substr(3)), 0);
      }
      if (!n.starts_with('-')) {
        return std::nullopt;
      }
    }
    if (!n.starts_with('-')) {
      return std::nullopt;
    }
    return walk_existing("/", split_dashes(n.substr(1)), 0);
  }

  void cursor_projects() {
    const std::string projects = join({env_.home, ".cursor", "projects"});
    const auto entries = scan_.read_dir(projects);
    if (!entries) {
      return;
    }
    for (const auto& entry : *entries) {
      if (!entry.is_dir) {
        continue;
      }
      auto answer = transcript_cwd(join({projects, entry.name}));
      if (!answer) {
        answer = decode_project_name(entry.name);
      }
      push_workspace(answer, kSourceCursor);
    }
  }

  void read_state_file(const std::string& file) {
    struct stat st{};
    if (!stat_native(scan_.fs_path(file), st, true)) {
      return;
    }
    const auto bytes = read_file_whole(scan_.fs_path(file));
    if (!bytes) {
      return;
    }
    const auto value = base::js::parse(base::utf8_lossy::decode(*bytes));
    if (!value || !value->is<base::js::JsObject>()) {
      return;
    }
    std::vector<std::string> uris;
    collect_file_uris(value->prop("backupWorkspaces"), uris, 0);
    if (const auto* associations = value->prop("profileAssociations");
        associations != nullptr && associations->is<base::js::JsObject>()) {
      collect_file_uris(associations->prop("workspaces"), uris, 0);
    }
    collect_file_uris(value->prop("lastKnownMenubarData"), uris, 0);
    const std::string lower = base::ascii_lower(file);
    const std::string_view label = lower.find("cursor") != std::string::npos     ? kSourceCursor
                                   : lower.find("windsurf") != std::string::npos ? kSourceWindsurf
                                                                                 : kSourceVscode;
    for (const auto& uri : uris) {
      auto p = file_url_to_path(uri, windows());
      if (p && base::ascii_lower(*p).ends_with(".code-workspace")) {
        p = scan_.dirname(*p);
      }
      push_workspace(p && scan_.is_absolute_root(*p) ? scan_.resolve(*p) : std::nullopt, label);
    }
  }

  void editor_state_files() {
    const std::string roaming =
        env_.app_data ? *env_.app_data : join({env_.home, "AppData", "Roaming"});
    for (const std::string_view editor : kEditors) {
      std::string folder;
      switch (env_.platform) {
        case Platform::MacOs:
          folder = join({env_.home, "Library", "Application Support", editor});
          break;
        case Platform::Windows:
          folder = join({roaming, editor});
          break;
        case Platform::Linux:
          folder = join({env_.home, ".config", editor});
          break;
      }
      read_state_file(join({folder, "storage.json"}));
      read_state_file(join({folder, "User/globalStorage/storage.json"}));
    }
  }

  [[nodiscard]] std::vector<std::string> repository_root_list() const {
    std::vector<std::string> roots;
    if (env_.repo_roots) {
      const std::string_view text = base::js::js_trim(*env_.repo_roots);
      const char sep = windows() ? ';' : ':';
      std::size_t start = 0;
      while (!text.empty() && start <= text.size()) {
        const std::size_t end = std::min(text.find(sep, start), text.size());
        const std::string_view piece = base::js::js_trim(text.substr(start, end - start));
        if (!piece.empty()) {
          roots.emplace_back(piece);
        }
        start = end + 1;
      }
      return roots;
    }
    for (const std::string_view folder : kDefaultRepoFolders) {
      roots.push_back(join({env_.home, folder}));
    }
    return roots;
  }

  void repository_roots() {
    std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> visited;
    for (const std::string& root : repository_root_list()) {
      std::string key = base::ascii_lower(root);
      std::error_code ec;
      std::optional<std::filesystem::path> canonical =
          std::filesystem::canonical(scan_.fs_path(root), ec);
      if (ec) {
        canonical.reset();
      }
      const bool seen = canonical && std::any_of(visited.begin(), visited.end(), [&](const auto& v) {
                          return v.first == key && v.second && *v.second == *canonical;
                        });
      if (seen) {
        continue;
      }
      visited.emplace_back(std::move(key), std::move(canonical));
      const auto entries = scan_.read_dir(root);
      if (!entries) {
        continue;
      }
      for (const auto& entry : *entries) {
        if (!entry.is_dir || entry.name.starts_with('.')) {
          continue;
        }
        std::string child = join({root, entry.name});
        if (native_exists(scan_.fs_path(join({child, ".git"})))) {
          push_workspace(std::move(child), kSourceRepoRoot);
        }
      }
    }
  }

  const InventoryEnv& env_;
  Scan scan_;
  std::vector<Workspace> found_;
  std::set<std::string, std::less<>> taken_;
};

// Percent-encodes the bytes a URL path escapes: C0 controls, space, '"', '#', '<', '>', '?',
// '`', '{', '}' and everything above '~'.
void append_path_escaped(std::string& out, std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c > 0x7E || std::string_view("\"#<>?`{}").find(ch) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

bool is_drive_segment(std::string_view s) {
  return s.size() == 2 && base::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The path of a "file:" URL after its scheme, as the WHATWG parser serialises it: both slashes
// separate, dot segments are removed (a leading drive is never removed), "|" after a leading
// drive letter becomes ":", and path bytes are percent-encoded.
std::string serialise_file_path(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = path.empty() || path[0] == '/' || path[0] == '\\' ? 1 : 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    std::string segment = base::ascii_lower(path.substr(start, end - start));
    const bool last = end == path.size();
    const std::string_view raw = path.substr(start, end - start);
    start = end + 1;
    const bool dot = segment == "." || segment == "%2e";
    const bool dotdot = segment == ".." || segment == ".%2e" || segment == "%2e." ||
                        segment == "%2e%2e";
    if (dotdot) {
      if (!segments.empty() && !(segments.size() == 1 && is_drive_segment(segments[0]))) {
        segments.pop_back();
      }
      if (last) {
        segments.emplace_back();
      }
    } else if (dot) {
      if (last) {
        segments.emplace_back();
      }
    } else {
      std::string kept;
      if (segments.empty() && is_drive_segment(raw)) {
        kept = std::string(1, raw[0]) + ":";
      } else {
        append_path_escaped(kept, raw);
      }
      segments.push_back(std::move(kept));
    }
  }
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  return out.empty() ? "/" : out;
}

struct FileUrl {
  std::string host;
  std::string pathname;
};

// The host and serialised path of a "file:" URL; nothing for another scheme or a host with
// characters a host cannot hold.
std::optional<FileUrl> parse_file_url(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
    input.remove_prefix(1);
  }
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
    input.remove_suffix(1);
  }
  std::string text;
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') {
      text += c;
    }
  }
  const std::size_t scheme = base::url::scheme_length(text);
  if (scheme == 0 || base::ascii_lower(std::string_view(text).substr(0, scheme)) != "file") {
    return std::nullopt;
  }
  std::string_view rest = std::string_view(text).substr(scheme + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  FileUrl url;
  const auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    const std::size_t end = std::min(rest.find_first_of("/\\"), rest.size());
    const std::string_view host = rest.substr(0, end);
    if (is_drive_segment(host)) {
      url.pathname = serialise_file_path(rest);
      return url;
    }
    auto decoded = base::js::decode_uri_component(host);
    if (!decoded || decoded->find_first_of(" #%/:<>?@[\\]^|") != std::string::npos) {
      return std::nullopt;
    }
    url.host = base::ascii_lower(*decoded);
    if (url.host == "localhost") {
      url.host.clear();
    }
    rest.remove_prefix(end);
  }
  url.pathname = serialise_file_path(rest);
  return url;
}

}  // namespace

void collect_file_uris(const base::js::JsValue* value, std::vector<std::string>& out, int depth) {
  if (value == nullptr || depth > kMaxUriDepth) {
    return;
  }
  if (const auto* text = value->get_if<std::string>()) {
    if (text->size() >= 7 && text->starts_with("file://")) {
      out.push_back(*text);
    }
  } else if (const auto* array = value->get_if<base::js::JsArray>()) {
    for (const auto& element : *array) {
      collect_file_uris(&element, out, depth + 1);
    }
  } else if (const auto* object = value->get_if<base::js::JsObject>()) {
    for (const auto& entry : object->entries) {
      collect_file_uris(&entry.value, out, depth + 1);
    }
  }
}

std::optional<std::string> file_url_to_path(std::string_view uri, bool windows) {
  const auto url = parse_file_url(uri);
  if (!url) {
    return std::nullopt;
  }
  const std::string lower = base::ascii_lower(url->pathname);
  if (!windows) {
    if (!url->host.empty() || lower.find("%2f") != std::string::npos) {
      return std::nullopt;
    }
    return base::js::decode_uri_component(url->pathname);
  }
  if (lower.find("%2f") != std::string::npos || lower.find("%5c") != std::string::npos) {
    return std::nullopt;
  }
  std::string backslashed = url->pathname;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  auto decoded = base::js::decode_uri_component(backslashed);
  if (!decoded) {
    return std::nullopt;
  }
  if (!url->host.empty()) {
    return "\\\\" + url->host + *decoded;
  }
  if (decoded->size() < 3 || !base::is_ascii_alpha((*decoded)[1]) || (*decoded)[2] != ':') {
    return std::nullopt;
  }
  return decoded->substr(1);
}

std::vector<Workspace> list_local_workspaces(const InventoryEnv& env) {
  return WorkspaceDiscovery(env).run();
}

std::vector<std::string> list_local_workspace_roots(const InventoryEnv& env) {
  std::vector<std::string> roots;
  for (auto& w : list_local_workspaces(env)) {
    roots.push_back(std::move(w.root));
  }
  return roots;
}

}  // namespace local_gateway::satellite::local_workspaces
