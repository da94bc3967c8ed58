#include "orrery_client/cli/config.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8_lossy.hpp"
#include "client_access/client.hpp"
#include "client_access/orrery.hpp"
#include "orrery_client/cli/fs.hpp"
#include "orrery_client/cli/json_input.hpp"
#include "orrery_client/cli/orrery.hpp"
#include "orrery_client/cli/output.hpp"
#include "orrery_client/cli/registry.hpp"

namespace orrery_client::cli {
namespace {

using client_access::client::LocalClient;
using nlohmann::json;

std::string path_text(const Path& path) {
  return base::utf8_lossy::decode(path.native());
}

// The patch of `config set`, or the error text that ends the command.
std::expected<json, std::string> build_patch(const ConfigSet& s) {
  json patch = json::object();
  if (s.workspace) {
    patch["workspace_root"] = path_text(*s.workspace);
  }
  if (s.listen) {
    patch["listen"] = *s.listen;
  }
  if (!s.workspaces.empty()) {
    json list = json::array();
    for (const Path& p : s.workspaces) {
      list.push_back(path_text(p));
    }
    patch["workspaces"] = list;
  }
  if (s.ai && s.ai_file) {
    return std::unexpected("provide exactly one of --ai or --ai-file");
  }
  if (s.ai) {
    auto ai = parse_json_input(*s.ai);
    if (!ai) {
      return std::unexpected(fmt::format("invalid --ai JSON: {}", ai.error()));
    }
    patch["ai"] = std::move(*ai);
  } else if (s.ai_file) {
    auto text = read_file_bytes(*s.ai_file);
    if (!text) {
      return std::unexpected(text.error());
    }
    auto ai = parse_json_input(*text);
    if (!ai) {
      return std::unexpected(
          fmt::format("invalid AI JSON {}: {}", s.ai_file->string(), ai.error()));
    }
    patch["ai"] = std::move(*ai);
  }
  if (s.cloud && s.cloud_file) {
    return std::unexpected("provide exactly one of --cloud or --cloud-file");
  }
  if (s.cloud || s.cloud_file) {
    std::string text;
    std::string label = "--cloud";
    if (s.cloud) {
      text = *s.cloud;
    } else {
      auto read = read_file_bytes(*s.cloud_file);
      if (!read) {
        return std::unexpected(read.error());
      }
      text = std::move(*read);
      label = fmt::format("cloud JSON {}", s.cloud_file->string());
    }
    auto cloud = parse_cloud_json(text, label);
    if (!cloud) {
      return std::unexpected(cloud.error());
    }
    patch["cloud"] = *cloud;
  }
  return patch;
}

int config_set(const Path& home, const ConfigSet& s) {
  const bool any = s.workspace || s.listen || !s.workspaces.empty() || s.ai || s.ai_file ||
                   s.cloud || s.cloud_file;
  if (!any) {
    fail_text(kConfigSetNothing);
    return 1;
  }
  auto patch = build_patch(s);
  if (!patch) {
    fail_text(patch.error());
    return 1;
  }
  auto client = LocalClient::connect(home);
  if (!client) {
    return print_json(std::unexpected(client.error()));
  }
  auto answer = client->put_config(*patch);
  if (!answer) {
    return print_json(answer);
  }
  write_out(pretty_json(client_access::orrery::redact_secrets(*answer)) + "\n");
  return 0;
}

}  // namespace

int config_command(const Path& home, const Config& command) {
  if (command.command) {
    return config_set(home, std::get<ConfigSet>(*command.command));
  }
  auto client = LocalClient::connect(home);
  if (!client) {
    return print_json(std::unexpected(client.error()));
  }
  return print_json(client->config());
}

void register_config(CommandRegistry& registry) {
  CLI::App& app = registry.add_command("config", kAboutConfig, Listing::Listed);
  auto set = std::make_shared<ConfigSet>();
  CLI::App* set_app = add_sub(app, "set", "Change the saved configuration through the running service");
  add_optional(*set_app, "--workspace", set->workspace, "<WORKSPACE>",
               "New workspace root (live for new file and command operations)");
  add_optional(*set_app, "--listen", set->listen, "<LISTEN>",
               "New loopback address and port (binds at the next start)");
  set_app
      ->add_option_function<std::vector<std::string>>(
          "--workspaces",
          [set](const std::vector<std::string>& values) {
            for (const std::string& v : values) {
              set->workspaces.emplace_back(v);
            }
          },
          "Extra authorized workspace roots a task may explicitly select")
      ->type_name("<WORKSPACES>")
      ->delimiter(',');
  add_optional(*set_app, "--ai", set->ai, "<AI>", "AI section as JSON text");
  add_optional(*set_app, "--ai-file", set->ai_file, "<AI_FILE>",
               "File holding the AI section as JSON");
  add_optional(*set_app, "--cloud", set->cloud, "<CLOUD>", "Cloud section as JSON text");
  add_optional(*set_app, "--cloud-file", set->cloud_file, "<CLOUD_FILE>",
               "File holding the Cloud section as JSON");
  // `config` alone is a command of its own, so the group is not one that needs a subcommand.
  add_sub(app, "help", "Print this message or the help of the given subcommand")->group("");
  registry.add_entry(app, [set_app, set] {
    Config config;
    if (set_app->parsed()) {
      config.command = ConfigCommand{*set};
    }
    return with_home(config, config_command);
  });
}

}  // namespace orrery_client::cli
