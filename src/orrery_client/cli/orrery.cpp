#include "orrery_client/cli/orrery.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "base/utf8_lossy.hpp"
#include "client_access/client.hpp"
#include "client_access/orrery.hpp"
#include "orrery_client/cli/fs.hpp"
#include "orrery_client/cli/json_input.hpp"
#include "orrery_client/cli/output.hpp"
#include "orrery_client/cli/registry.hpp"

namespace orrery_client::cli {
namespace {

using client_access::client::LocalClient;
using nlohmann::json;
namespace collab = client_access::orrery;

int fail_client(const client_access::client::ClientError& error) {
  fail_text(error.display());
  return 1;
}

int configure(const Path& home, const OrreryConfigure& c) {
  auto cloud = collab::cloud_config_with_worker(c.base_url, c.tenant_id, c.token_ref, c.device_name,
                                                c.wire, c.worker_node_id, c.worker_token_ref,
                                                c.worker_connection_id);
  if (!cloud) {
    return fail_client(cloud.error());
  }
  auto client = LocalClient::connect(home);
  if (!client) {
    return fail_client(client.error());
  }
  auto answer = client->put_cloud_config(*cloud);
  if (!answer) {
    return fail_client(answer.error());
  }
  print_redacted(*answer);
  write_err(std::string(kConfigureNote) + "\n");
  return 0;
}

int show_status(const Path& home) {
  auto client = LocalClient::connect(home);
  if (!client) {
    return fail_client(client.error());
  }
  auto answer = client->orrery_status();
  if (!answer) {
    return fail_client(answer.error());
  }
  print_redacted(*answer);
  const json projection = collab::project_remote_status(&*answer, nullptr, true);
  const auto claims = [&projection](const char* key) {
    auto it = projection.find(key);
    return it != projection.end() && *it == true;
  };
  if (claims("save_implies_connected") || claims("save_implies_registered")) {
    fail_text(kStatusGuardFailure);
    return 1;
  }
  return 0;
}

int register_device(const Path& home) {
  auto client = LocalClient::connect(home);
  if (!client) {
    return print_json(std::unexpected(client.error()));
  }
  auto answer = client->orrery_register();
  if (answer) {
    answer = collab::redact_secrets(*answer);
  }
  return print_json(answer);
}

int lease_create(const Path& home, const OrreryLeaseCreate& c) {
  const std::string root = base::utf8_lossy::decode(c.workspace_root.native());
  auto client = LocalClient::connect(home);
  if (!client) {
    return fail_client(client.error());
  }
  auto answer = client->create_orrery_lease(c.hand_device_id, root, c.capabilities);
  if (!answer) {
    return fail_client(answer.error());
  }
  if (collab::has_secret_key(*answer)) {
    fail_text(kLeaseSecretLeaked);
    return 1;
  }
  print_redacted(*answer);
  auto note = answer->is_object() ? answer->find("out_of_band") : answer->end();
  if (answer->is_object() && note != answer->end() && note->is_string()) {
    write_err(note->get<std::string>() + "\n");
  } else {
    write_err(std::string(collab::kOutOfBandNote) + "\n");
  }
  return 0;
}

int lease_admit(const Path& home, const OrreryLeaseAdmit& c) {
  const std::string root = base::utf8_lossy::decode(c.workspace_root.native());
  auto client = LocalClient::connect(home);
  if (!client) {
    return print_json(std::unexpected(client.error()));
  }
  return print_json(
      client->admit_orrery_lease(c.role, c.lease_id, c.secret_ref, root, c.capabilities));
}

int files(const Path& home, const OrreryFiles& c) {
  std::optional<std::string> content;
  if (c.content && c.file) {
    fail_text("provide at most one of --content or --file");
    return 1;
  }
  if (c.file) {
    auto text = read_utf8_file(*c.file);
    if (!text) {
      fail_text(text.error());
      return 1;
    }
    content = std::move(*text);
  } else if (c.content) {
    content = *c.content;
  }
  auto client = LocalClient::connect(home);
  if (!client) {
    return fail_client(client.error());
  }
  auto answer = client->orrery_file_call(c.lease_id, c.tool, c.path, content);
  if (!answer) {
    return fail_client(answer.error());
  }
  json view = json::object();
  for (const char* key :
       {"call_id", "error", "hand_device_id", "lease_id", "receipt", "result", "tool"}) {
    auto it = answer->is_object() ? answer->find(key) : answer->end();
    view[key] = answer->is_object() && it != answer->end() ? *it : json(nullptr);
  }
  print_redacted(view);
  return 0;
}

}  // namespace

void print_redacted(const json& value) {
  write_out(pretty_json(collab::redact_secrets(value)) + "\n");
}

std::expected<json, std::string> parse_cloud_json(std::string_view text, std::string_view label) {
  auto value = parse_json_input(text);
  if (!value) {
    return std::unexpected(fmt::format("invalid {}: {}", label, value.error()));
  }
  auto cloud = collab::normalize_cloud(*value);
  if (!cloud) {
    return std::unexpected(cloud.error().display());
  }
  return *cloud;
}

int orrery_command(const Path& home, const OrreryCommand& command) {
  return std::visit(base::Overloaded{
                        [&](const OrreryConfigure& c) { return configure(home, c); },
                        [&](const OrreryStatus&) { return show_status(home); },
                        [&](const OrreryRegister&) { return register_device(home); },
                        [&](const OrreryLease& c) {
                          if (const auto* create = std::get_if<OrreryLeaseCreate>(&c.command)) {
                            return lease_create(home, *create);
                          }
                          return lease_admit(home, std::get<OrreryLeaseAdmit>(c.command));
                        },
                        [&](const OrreryFiles& c) { return files(home, c); },
                    },
                    command);
}

void register_orrery(CommandRegistry& registry) {
  CLI::App& app = registry.add_command("orrery", kAboutOrrery, Listing::Listed);
  auto configure = std::make_shared<OrreryConfigure>();
  CLI::App* configure_app =
      add_sub(app, "configure",
              "Save Orrery connection as credential references. Does not connect or register");
  add_required(*configure_app, "--base-url", configure->base_url, "<BASE_URL>",
               "Orrery Cloud URL");
  add_required(*configure_app, "--tenant-id", configure->tenant_id, "<TENANT_ID>",
               "Tenant (workspace) id on the Cloud");
  add_required(*configure_app, "--token-ref", configure->token_ref, "<TOKEN_REF>",
               "env:NAME or file:/absolute/path holding the Cloud token");
  add_required(*configure_app, "--device-name", configure->device_name, "<DEVICE_NAME>",
               "Name this device registers under");
  configure->wire = "orrery_0_100_66";
  configure_app->add_option("--wire", configure->wire, "Wire protocol version to speak")
      ->type_name("<WIRE>")
      ->capture_default_str()
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  add_optional(*configure_app, "--worker-node-id", configure->worker_node_id, "<WORKER_NODE_ID>",
               "Existing server-issued Worker id; does not register implicitly");
  add_optional(*configure_app, "--worker-token-ref", configure->worker_token_ref,
               "<WORKER_TOKEN_REF>",
               "env:NAME or file:/absolute/path holding the server-issued Worker token");
  add_optional(*configure_app, "--worker-connection-id", configure->worker_connection_id,
               "<WORKER_CONNECTION_ID>",
               "AI connection id the Worker serves; required with several connections");
  CLI::App* status_app = add_sub(app, "status", "Read backend orrery status facts");
  CLI::App* register_app =
      add_sub(app, "register", "Explicit device registration using the saved connection");

  CLI::App* lease_app = add_sub(app, "lease", "Create or admit a workspace lease between devices");
  auto create = std::make_shared<OrreryLeaseCreate>();
  CLI::App* create_app =
      add_sub(*lease_app, "create", "Ask the Cloud for a lease on a workspace of another device");
  add_required(*create_app, "--hand-device-id", create->hand_device_id, "<HAND_DEVICE_ID>",
               "Cloud device id of the device that holds the workspace");
  add_required(*create_app, "--workspace-root", create->workspace_root, "<WORKSPACE_ROOT>",
               "Workspace root on that device");
  add_comma_list(*create_app, "--capabilities", create->capabilities, "<CAPABILITIES>",
                 "Capabilities asked for (repeatable, comma-separated)");
  auto admit = std::make_shared<OrreryLeaseAdmit>();
  CLI::App* admit_app = add_sub(*lease_app, "admit", "Admit a lease on this device");
  add_required(*admit_app, "--role", admit->role, "<ROLE>", "This device's role in the lease");
  add_required(*admit_app, "--lease-id", admit->lease_id, "<LEASE_ID>", "The lease's id");
  add_required(*admit_app, "--secret-ref", admit->secret_ref, "<SECRET_REF>",
               "Saved reference to the lease secret (env:NAME or file:/absolute/path)");
  add_required(*admit_app, "--workspace-root", admit->workspace_root, "<WORKSPACE_ROOT>",
               "Workspace root the lease covers");
  add_comma_list(*admit_app, "--capabilities", admit->capabilities, "<CAPABILITIES>",
                 "Capabilities granted (repeatable, comma-separated)");
  registry.make_group(*lease_app);

  auto files = std::make_shared<OrreryFiles>();
  CLI::App* files_app =
      add_sub(app, "files",
              "Call list_dir/read_file/write_file on a selected lease. Never falls back to "
              "local fs");
  add_required(*files_app, "--lease-id", files->lease_id, "<LEASE_ID>", "The selected lease");
  add_required(*files_app, "--tool", files->tool, "<TOOL>",
               "list_dir, read_file or write_file");
  add_required(*files_app, "--path", files->path, "<PATH>", "Path inside the leased workspace");
  add_optional(*files_app, "--content", files->content, "<CONTENT>",
               "Text to write (write_file)");
  add_optional(*files_app, "--file", files->file, "<FILE>",
               "Local file whose text to write (write_file)");
  registry.make_group(app);
  const auto parsed = [](OrreryCommand command) {
    return with_home(Orrery{std::move(command)}, [](const Path& home, const Orrery& orrery) {
      return orrery_command(home, orrery.command);
    });
  };
  const auto lease = [create_app, create, admit]() {
    if (create_app->parsed()) {
      return OrreryLease{OrreryLeaseCommand{*create}};
    }
    return OrreryLease{OrreryLeaseCommand{*admit}};
  };
  registry.add_group_entry(app, {{configure_app, [=] { return parsed(*configure); }},
                                 {status_app, [=] { return parsed(OrreryStatus{}); }},
                                 {register_app, [=] { return parsed(OrreryRegister{}); }},
                                 {lease_app, [=] { return parsed(lease()); }},
                                 {files_app, [=] { return parsed(*files); }}});
}

}  // namespace orrery_client::cli
