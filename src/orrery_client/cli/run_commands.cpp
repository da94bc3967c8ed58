#include "orrery_client/cli/run_commands.hpp"

#include <chrono>
#include <thread>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/utf8_lossy.hpp"
#include "client_access/client.hpp"
#include "orrery_client/cli/output.hpp"
#include "process_exec/command_increment.hpp"
#include "orrery_client/cli/registry.hpp"

namespace orrery_client::cli {
namespace {

using client_access::client::LocalClient;
using nlohmann::json;
using namespace std::chrono_literals;

std::string member_text(const json& record, const char* key) {
  if (record.is_object()) {
    auto it = record.find(key);
    if (it != record.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return "";
}

void write_stream(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int command_exit(const json& record) {
  const json* state = nullptr;
  if (record.is_object()) {
    auto it = record.find("state");
    if (it != record.end()) {
      state = &*it;
    }
  }
  if (state != nullptr && state->is_string()) {
    const auto& s = state->get_ref<const std::string&>();
    if (s == "canceled") {
      write_err("canceled\n");
      return 143;
    }
    if (s == "exited") {
      auto code = record.find("exit_code");
      if (code != record.end() && code->is_number_integer()) {
        const auto value = code->get<std::int64_t>();
        if (value >= 0 && value <= 255) {
          return static_cast<int>(value);
        }
      }
      return 1;
    }
    fail_text(fmt::format("unexpected command state Some({})", base::debug_quoted(s)));
    return 1;
  }
  fail_text("unexpected command state None");
  return 1;
}

std::string stream_bytes(const json& record, std::string_view member) {
  if (!record.is_object()) {
    return "";
  }
  auto it = record.find(std::string(member));
  if (it == record.end() || !it->is_string()) {
    return "";
  }
  const auto& text = it->get_ref<const std::string&>();
  // Output that is not valid UTF-8 travels as base64 of the raw bytes; the terminal gets the
  // bytes the command wrote.
  if (member_text(record, "encoding") == process_exec::kEncodingBase64) {
    return base::base64::decode(text).value_or("");
  }
  return text;
}

void emit_delta(const json& record,
                std::string_view member,
                std::size_t& offset,
                std::FILE* stream) {
  const std::string bytes = stream_bytes(record, member);
  if (bytes.size() <= offset) {
    return;
  }
  write_stream(stream, std::string_view(bytes).substr(offset));
  offset = bytes.size();
}

int exec_command(const Path& home,
                 const std::optional<Path>& cwd,
                 bool detach,
                 const std::vector<std::string>& argv) {
  auto client = LocalClient::connect(home);
  if (!client) {
    return print_json(std::unexpected(client.error()));
  }
  std::optional<std::string> cwd_text;
  if (cwd) {
    cwd_text = base::utf8_lossy::decode(cwd->native());
  }
  auto started = client->start_command(argv, cwd_text);
  if (!started) {
    return print_json(started);
  }
  const std::string id = member_text(*started, "id");
  if (detach) {
    write_out(id + "\n");
    return 0;
  }
  std::size_t out_offset = 0;
  std::size_t err_offset = 0;
  for (;;) {
    auto record = client->command(id);
    if (!record) {
      return print_json(record);
    }
    emit_delta(*record, "stdout", out_offset, stdout);
    emit_delta(*record, "stderr", err_offset, stderr);
    if (member_text(*record, "state") == "running") {
      std::this_thread::sleep_for(20ms);
      continue;
    }
    return command_exit(*record);
  }
}

int wait_command(const Path& home, const std::string& id) {
  auto client = LocalClient::connect(home);
  if (!client) {
    return print_json(std::unexpected(client.error()));
  }
  auto record = client->wait_command(id);
  if (!record) {
    return print_json(record);
  }
  std::size_t out_offset = 0;
  std::size_t err_offset = 0;
  emit_delta(*record, "stdout", out_offset, stdout);
  emit_delta(*record, "stderr", err_offset, stderr);
  return command_exit(*record);
}

int cancel_command(const Path& home, const std::string& id) {
  auto client = LocalClient::connect(home);
  if (!client) {
    return print_json(std::unexpected(client.error()));
  }
  auto record = client->cancel_command(id);
  if (!record) {
    return print_json(record);
  }
  write_out(pretty_json(*record) + "\n");
  return command_exit(*record);
}

void register_exec(CommandRegistry& registry) {
  constexpr std::string_view kCwd = "--cwd";
  constexpr std::string_view kDetach = "--detach";
  // Declared to the parser for its help only; the words are taken by hand.
  auto declared = std::make_shared<Exec>();
  CLI::App& app = registry.add_command("exec", kAboutExec, Listing::Listed);
  add_optional(app, std::string(kCwd), declared->cwd, "<CWD>",
               "Working folder (default: the service's workspace)");
  add_switch(app, std::string(kDetach), declared->detach,
             "Print the command id and return at once (see wait, cancel)");
  app.add_option("ARGV", declared->argv, "The program and its arguments")->required();
  registry.add_rest_of_line(
      app,
      RestOfLine{true, {std::string(kCwd)}, {std::string(kDetach)}, [declared](RestOfLineArgs a) {
                   const auto cwd = a.value(kCwd);
                   Exec exec{cwd ? std::optional<Path>(*cwd) : std::nullopt, a.has_switch(kDetach),
                             std::move(a.argv)};
                   return with_home(std::move(exec), [](const Path& home, const Exec& c) {
                     return exec_command(home, c.cwd, c.detach, c.argv);
                   });
                 }});
}

void register_wait(CommandRegistry& registry) {
  auto r = std::make_shared<Wait>();
  CLI::App& app = registry.add_command("wait", kAboutWait, Listing::Listed);
  app.add_option("ID", r->id, "Command id printed by exec --detach")->required();
  registry.add_entry(app, [r] {
    return with_home(*r, [](const Path& home, const Wait& c) { return wait_command(home, c.id); });
  });
}

void register_cancel(CommandRegistry& registry) {
  auto r = std::make_shared<Cancel>();
  CLI::App& app = registry.add_command("cancel", kAboutCancel, Listing::Listed);
  app.add_option("ID", r->id, "Command id printed by exec --detach")->required();
  registry.add_entry(app, [r] {
    return with_home(*r,
                     [](const Path& home, const Cancel& c) { return cancel_command(home, c.id); });
  });
}

}  // namespace orrery_client::cli
