#include "orrery_client/cli/fs.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/text.hpp"
#include "client_access/client.hpp"
#include "orrery_client/cli/output.hpp"
#include "orrery_client/cli/registry.hpp"

namespace orrery_client::cli {
namespace {

using client_access::client::LocalClient;

int read_file(const LocalClient& client, const std::string& path) {
  auto answer = client.read(path);
  if (!answer) {
    return print_json(answer);
  }
  if (answer->is_object()) {
    auto it = answer->find("content");
    if (it != answer->end() && it->is_string()) {
      const auto& content = it->get_ref<const std::string&>();
      write_out(content);
      if (content.empty() || content.back() != '\n') {
        write_out("\n");
      }
      return 0;
    }
  }
  write_out(pretty_json(*answer) + "\n");
  return 0;
}

int write_file(const Path& home, const FsWrite& w) {
  if (w.content.has_value() == w.file.has_value()) {
    fail_text("provide exactly one of --content or --file");
    return 1;
  }
  std::string content;
  if (w.file) {
    auto text = read_utf8_file(*w.file);
    if (!text) {
      fail_text(text.error());
      return 1;
    }
    content = std::move(*text);
  } else {
    content = *w.content;
  }
  auto client = LocalClient::connect(home);
  if (!client) {
    return print_json(std::unexpected(client.error()));
  }
  return print_json(client->write(w.path, content));
}

}  // namespace

std::expected<std::string, std::string> read_file_bytes(const Path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    return std::unexpected(fmt::format("read {}: {}", path.string(), std::strerror(EISDIR)));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(fmt::format("read {}: {}", path.string(), std::strerror(errno)));
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) {
    return std::unexpected(fmt::format("read {}: {}", path.string(), std::strerror(errno)));
  }
  return bytes.str();
}

std::expected<std::string, std::string> read_utf8_file(const Path& path) {
  auto content = read_file_bytes(path);
  if (!content) {
    return content;
  }
  if (!base::js::is_valid_utf8(*content)) {
    return std::unexpected(
        fmt::format("read {}: {}", path.string(), "stream did not contain valid UTF-8"));
  }
  return content;
}

int fs_command(const Path& home, const FsCommand& command) {
  if (const auto* w = std::get_if<FsWrite>(&command)) {
    return write_file(home, *w);
  }
  auto client = LocalClient::connect(home);
  if (!client) {
    return print_json(std::unexpected(client.error()));
  }
  return std::visit(base::Overloaded{
                        [&](const FsList& l) { return print_json(client->list(l.path)); },
                        [&](const FsRead& r) { return read_file(*client, r.path); },
                        [](const FsWrite&) { return 1; },
                    },
                    command);
}

void register_fs(CommandRegistry& registry) {
  CLI::App& app = registry.add_command("fs", kAboutFs, Listing::Listed);
  auto list = std::make_shared<FsList>(FsList{"."});
  auto read = std::make_shared<FsRead>();
  auto write = std::make_shared<FsWrite>();
  CLI::App* list_app = add_sub(app, "list", "List a folder of the workspace");
  list_app->add_option("PATH", list->path, "Folder, relative to the workspace")
      ->capture_default_str();
  CLI::App* read_app = add_sub(app, "read", "Print a file of the workspace");
  read_app->add_option("PATH", read->path, "File, relative to the workspace")->required();
  CLI::App* write_app = add_sub(app, "write", "Write a file of the workspace");
  write_app->add_option("PATH", write->path, "File, relative to the workspace")->required();
  add_optional(*write_app, "--content", write->content, "<CONTENT>",
               "Text to write (give this or --file)");
  add_optional(*write_app, "--file", write->file, "<FILE>",
               "Local file whose text to write (give this or --content)");
  registry.make_group(app);
  const auto parsed = [](FsCommand command) {
    return with_home(Fs{std::move(command)},
                     [](const Path& home, const Fs& fs) { return fs_command(home, fs.command); });
  };
  registry.add_group_entry(app, {{list_app, [=] { return parsed(*list); }},
                                 {read_app, [=] { return parsed(*read); }},
                                 {write_app, [=] { return parsed(*write); }}});
}

}  // namespace orrery_client::cli
