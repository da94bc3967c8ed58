#include "local_runtime/plugin_parts.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/utf8_lossy.hpp"
#include "local_runtime/resource_catalog.hpp"
#include "local_runtime/resource_manifest.hpp"
#include "local_runtime/share_files.hpp"

namespace local_runtime::plugin_parts {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

std::string text_of(const fs::path& path) {
  return base::utf8_lossy::decode(path.native());
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<std::string> trimmed_text(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return std::nullopt;
  }
  std::string text(base::js::trim_unicode(it->get_ref<const std::string&>()));
  if (text.empty()) {
    return std::nullopt;
  }
  return text;
}

bool starts_with_digit(const std::string& name) {
  return !name.empty() && name[0] >= '0' && name[0] <= '9';
}

// Whether `path` lies inside `root`, component by component.
bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) {
      return false;
    }
  }
  return true;
}

// Builds the document while it is read.
class Importer {
public:
  Importer(fs::path root, std::string plugin) : root_(std::move(root)), plugin_(std::move(plugin)) {
    root_text_ = text_of(root_);
  }

  void skip(std::string what, std::string why) {
    skipped_.push_back(Json{{"what", std::move(what)}, {"why", std::move(why)}});
  }

  void admit(Json part) {
    std::string what = part.contains("file") && part["file"].is_string()
                           ? part["file"].get<std::string>()
                           : std::string();
    const std::string name = part.value("name", std::string());
    if (!valid_name(name)) {
      skip(std::move(what), fmt::format(kPartNameFormat, name, kPartNameLimit));
    } else if (names_.contains(name)) {
      skip(std::move(what), fmt::format(kDuplicateFormat, name));
    } else if (parts_.size() >= kPartLimit) {
      skip(std::move(what), fmt::format(kTooManyFormat, kPartLimit));
    } else {
      names_.insert(name);
      parts_.push_back(std::move(part));
    }
  }

  void read_skills() {
    for (const auto& folder : resource_catalog::sorted_dirs(root_ / "skills")) {
      const auto file = folder / resource_catalog::kSkillFile;
      if (!is_file(file)) {
        continue;
      }
      auto skill = resource_catalog::skill_publication(folder);
      if (!skill) {
        skip(text_of(file), std::move(skill.error().message));
        continue;
      }
      const std::string folder_name = text_of(folder.filename());
      (*skill)["name"] = fmt::format("{}.{}", plugin_, folder_name);
      (*skill)["part"] = "skill";
      if (!skill->contains("summary")) {
        (*skill)["summary"] = fmt::format(kSkillSummaryFormat, folder_name, plugin_);
      }
      admit(std::move(*skill));
    }
  }

  void read_prompts(std::string_view kind, std::string_view folder) {
    for (const auto& prompt : prompt_files(root_ / folder, "", 0)) {
      const std::string shown = text_of(prompt.path);
      std::error_code ec;
      const auto size = fs::file_size(prompt.path, ec);
      if (ec) {
        skip(shown, share_files::os_error_text(ec.value()));
        continue;
      }
      if (size > kPromptMaxBytes) {
        skip(shown, fmt::format(kTooLargeFormat, size, kPromptMaxBytes));
        continue;
      }
      auto content = share_files::read_file(prompt.path);
      if (!content || !base::js::is_valid_utf8(*content)) {
        skip(shown, std::string(kNotUtf8Reason));
        continue;
      }
      if (base::js::trim_unicode(*content).empty()) {
        skip(shown, std::string(kEmptyReason));
        continue;
      }
      const auto matter = resource_catalog::front_matter(*content);
      Json part = Json::object();
      part["part"] = kind;
      part["name"] = fmt::format("{}.{}.{}", plugin_, kind, prompt.name);
      part["summary"] = matter.description
                            ? *matter.description
                            : fmt::format(kPromptSummaryFormat, kind, prompt.name, plugin_);
      if (matter.name) {
        part["title"] = *matter.name;
      }
      part["content"] = std::move(*content);
      part["file"] = shown;
      admit(std::move(part));
    }
  }

  void collect_table(const Json& source) {
    const auto inner = source.find("mcpServers");
    const Json& table = inner != source.end() && inner->is_object() ? *inner : source;
    for (const auto& [name, value] : table.items()) {
      if (!value.is_object() || collected_names_.contains(name)) {
        continue;
      }
      collected_names_.insert(name);
      collected_.emplace_back(name, value);
    }
  }

  void read_servers(const std::optional<Json>& manifest) {
    if (const auto mcp = object(root_ / kMcpFile)) {
      collect_table(*mcp);
    }
    if (manifest) {
      const auto declared = manifest->find("mcpServers");
      if (declared != manifest->end() && declared->is_object()) {
        collect_table(*declared);
      } else if (declared != manifest->end() && declared->is_string()) {
        read_named_table(declared->get<std::string>());
      }
    }
    for (const auto& [name, value] : collected_) {
      auto built = server(name, value, root_text_);
      if (!built) {
        skip(fmt::format(kServerWhatFormat, name), std::move(built.error()));
      } else {
        servers_.push_back(std::move(*built));
      }
    }
  }

  void read_named_table(const std::string& written) {
    std::string relative = replaced(written, root_text_);
    while (relative.starts_with("./")) {
      relative.erase(0, 2);
    }
    std::error_code ec;
    const auto path = fs::canonical(root_ / relative, ec);
    std::optional<Json> table;
    if (!ec && inside(path, root_)) {
      table = object(path);
    }
    if (table) {
      collect_table(*table);
    } else {
      skip(written, std::string(kMcpFileReason));
    }
  }

  Json finish(const std::optional<Json>& manifest, Json plugin) {
    Json not_imported = Json::array();
    std::error_code ec;
    if (fs::exists(root_ / kHooks, ec) || (manifest && manifest->contains(kHooks))) {
      not_imported.push_back(kHooks);
    }
    Json doc = Json::object();
    doc["plugin"] = std::move(plugin);
    doc["parts"] = std::move(parts_);
    doc["mcpServers"] = std::move(servers_);
    doc["skipped"] = std::move(skipped_);
    doc["notImported"] = std::move(not_imported);
    return doc;
  }

  [[nodiscard]] const std::string& root_text() const { return root_text_; }

private:
  fs::path root_;
  std::string root_text_;
  std::string plugin_;
  Json parts_ = Json::array();
  Json servers_ = Json::array();
  Json skipped_ = Json::array();
  std::set<std::string> names_;
  std::set<std::string> collected_names_;
  std::vector<std::pair<std::string, Json>> collected_;
};

void collect_placeholders(std::string_view text,
                          std::vector<std::string>& out,
                          std::set<std::string>& seen) {
  while (true) {
    const auto open = text.find("${");
    if (open == std::string_view::npos) {
      return;
    }
    const auto close = text.find('}', open + 2);
    if (close == std::string_view::npos) {
      return;
    }
    std::string found(text.substr(open, close - open + 1));
    if (seen.insert(found).second) {
      out.push_back(std::move(found));
    }
    text = text.substr(close + 1);
  }
}

std::vector<std::string> placeholders(const Json& built) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const char* key : {"command", "url"}) {
    if (const auto it = built.find(key); it != built.end() && it->is_string()) {
      collect_placeholders(it->get_ref<const std::string&>(), out, seen);
    }
  }
  if (const auto args = built.find("args"); args != built.end()) {
    for (const auto& arg : *args) {
      collect_placeholders(arg.get_ref<const std::string&>(), out, seen);
    }
  }
  if (const auto env = built.find("env"); env != built.end()) {
    for (const auto& [name, value] : env->items()) {
      collect_placeholders(value.get_ref<const std::string&>(), out, seen);
    }
  }
  return out;
}

std::optional<std::string> nonempty_text(const Json& value, std::string_view key) {
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > kPartNameLimit) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

std::optional<fs::path> executable(std::string_view command,
                                   const std::optional<std::string>& search_path) {
  const fs::path path{std::string(command)};
  if (path.is_absolute()) {
    return is_file(path) ? std::optional<fs::path>(path) : std::nullopt;
  }
  if (!search_path) {
    return std::nullopt;
  }
  return resource_manifest::find(command, *search_path);
}

std::optional<Json> object(const fs::path& path) {
  // Only regular files are read: a FIFO or device planted in a plugin must not hang the import.
  if (!is_file(path)) {
    return std::nullopt;
  }
  const auto text = share_files::read_file(path);
  if (!text) {
    return std::nullopt;
  }
  Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    return std::nullopt;
  }
  return value;
}

std::string replaced(std::string_view text, std::string_view root) {
  std::string out;
  while (true) {
    const auto at = text.find(kRootPlaceholder);
    if (at == std::string_view::npos) {
      out += text;
      return out;
    }
    out += text.substr(0, at);
    out += root;
    text = text.substr(at + kRootPlaceholder.size());
  }
}

std::vector<PromptFile> prompt_files(const fs::path& folder, const std::string& prefix, int depth) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  std::vector<PromptFile> out;
  for (const auto& entry : entries) {
    const std::string stem = text_of(entry.stem());
    const std::string name = prefix.empty() ? stem : fmt::format("{}.{}", prefix, stem);
    if (is_dir(entry)) {
      if (depth < kPromptDepth) {
        auto inner = prompt_files(entry, name, depth + 1);
        std::move(inner.begin(), inner.end(), std::back_inserter(out));
      }
    } else if (entry.extension() == ".md") {
      out.push_back(PromptFile{name, entry});
    }
  }
  return out;
}

std::expected<Json, std::string> server(std::string_view name,
                                        const Json& value,
                                        std::string_view root) {
  const auto command = nonempty_text(value, "command");
  const auto url = nonempty_text(value, "url");
  if (!command && !url) {
    return std::unexpected(std::string(kNeitherReason));
  }
  if (command && url) {
    return std::unexpected(std::string(kBothReason));
  }
  Json built = Json::object();
  built["name"] = name;
  if (command) {
    Json args = Json::array();
    if (const auto it = value.find("args"); it != value.end() && !it->is_null()) {
      if (!it->is_array() ||
          !std::all_of(it->begin(), it->end(), [](const Json& a) { return a.is_string(); })) {
        return std::unexpected(std::string(kArgsReason));
      }
      for (const auto& arg : *it) {
        args.push_back(replaced(arg.get_ref<const std::string&>(), root));
      }
    }
    Json env = Json::object();
    if (const auto it = value.find("env"); it != value.end() && !it->is_null()) {
      if (!it->is_object() ||
          !std::all_of(it->begin(), it->end(), [](const Json& v) { return v.is_string(); })) {
        return std::unexpected(std::string(kEnvReason));
      }
      for (const auto& [key, text] : it->items()) {
        env[key] = replaced(text.get_ref<const std::string&>(), root);
      }
    }
    built["command"] = replaced(*command, root);
    built["args"] = std::move(args);
    built["env"] = std::move(env);
  } else {
    if (const auto type = nonempty_text(value, "type");
        type && *type != "http" && *type != "streamable-http" && *type != "streamable_http") {
      return std::unexpected(fmt::format(kTransportFormat, *type));
    }
    built["url"] = replaced(*url, root);
  }
  if (auto needs = placeholders(built); !needs.empty()) {
    built["needs"] = std::move(needs);
  }
  return built;
}

std::expected<Json, PluginRefusal> read(const fs::path& folder) {
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec || !is_dir(root)) {
    return std::unexpected(
        PluginRefusal{std::string(kNotFoundCode), fmt::format(kNoFolderFormat, text_of(folder))});
  }
  const std::optional<Json> manifest = object(root / kManifestPath);
  if (!manifest && !is_dir(root / "skills") && !is_dir(root / "commands") &&
      !is_dir(root / "agents") && !is_file(root / kMcpFile)) {
    return std::unexpected(
        PluginRefusal{std::string(kNotFoundCode), fmt::format(kNothingFormat, text_of(root))});
  }
  const std::string folder_name = text_of(root.filename());
  const bool version_folder = starts_with_digit(folder_name);
  std::string name;
  if (auto declared = manifest ? trimmed_text(*manifest, "name") : std::nullopt) {
    name = std::move(*declared);
  } else if (version_folder) {
    name = root.has_parent_path() && root.parent_path() != root
               ? text_of(root.parent_path().filename())
               : std::string();
  } else {
    name = folder_name;
  }
  if (!valid_name(name) || name.size() > kPluginNameLimit) {
    return std::unexpected(
        PluginRefusal{std::string(kNameInvalidCode), fmt::format(kNameInvalidFormat, name)});
  }
  std::optional<std::string> version = manifest ? trimmed_text(*manifest, "version") : std::nullopt;
  if (!version && version_folder) {
    version = folder_name;
  }
  Importer importer(root, name);
  Json plugin = Json::object();
  plugin["name"] = name;
  plugin["ref"] = version ? fmt::format("{}@{}", name, *version) : name;
  plugin["folder"] = importer.root_text();
  if (version) {
    plugin["version"] = *version;
  }
  importer.read_skills();
  importer.read_prompts("command", "commands");
  importer.read_prompts("agent", "agents");
  importer.read_servers(manifest);
  return importer.finish(manifest, std::move(plugin));
}

}  // namespace local_runtime::plugin_parts
