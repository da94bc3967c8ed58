#include "orrery_client/cli/grammar.hpp"

#include <memory>
#include <sstream>
#include <utility>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "orrery_client/cli/grammar_tree.hpp"

namespace orrery_client::cli {
namespace {

using grammar::Tree;

constexpr std::string_view kHomeOption = "--home";

// Registers a top-level command whose record is a plain struct filled by its options.
template <typename Record>
CLI::App* add_command(CLI::App& root,
                      Tree& tree,
                      std::string_view name,
                      std::string_view about,
                      bool listed,
                      const std::function<void(CLI::App&, Record&)>& define = {}) {
  auto record = std::make_shared<Record>();
  CLI::App* app = root.add_subcommand(std::string(name), std::string(about));
  app->fallthrough();
  if (!listed) {
    app->group("");
  }
  if (define) {
    define(*app, *record);
  }
  tree.entries.push_back(
      {app, [record]() -> std::expected<Commands, std::string> { return Commands{*record}; }});
  return app;
}

// The commands whose positional list takes the rest of the line, options included; they are
// parsed by hand (see parse_rest_of_line) and declared to the parser only for their help.
struct RestOfLineApps {
  CLI::App* exec = nullptr;
  CLI::App* worker_exec_group = nullptr;
  CLI::App* hand = nullptr;
  CLI::App* vuzed_avov = nullptr;
};

void add_simple_commands_head(CLI::App& root, Tree& tree) {
  add_command<Init>(root, tree, "init", grammar::kAboutInit, true, [](CLI::App& app, Init& r) {
    grammar::add_required(app, "--workspace", r.workspace, "<WORKSPACE>");
    r.listen = "127.0.0.1:0";
    app.add_option("--listen", r.listen)->type_name("<LISTEN>")->capture_default_str();
  });
  add_command<Serve>(root, tree, "serve", grammar::kAboutServe, true);
  add_command<Start>(root, tree, "start", grammar::kAboutStart, true);
  add_command<Stop>(root, tree, "stop", grammar::kAboutStop, true);
  add_command<Status>(root, tree, "status", grammar::kAboutStatus, true);
  add_command<Lsp>(root, tree, "lsp", grammar::kAboutLsp, true, [](CLI::App& app, Lsp& r) {
    grammar::add_optional(app, "--workspace", r.workspace, "<WORKSPACE>");
  });
}

void add_resources(CLI::App& root, Tree& tree) {
  auto record = std::make_shared<Resources>();
  CLI::App* app = root.add_subcommand("resources", std::string(grammar::kAboutResources));
  app->fallthrough();
  Resources& r = *record;
  grammar::add_optional(*app, "--workspace", r.workspace, "<WORKSPACE>");
  grammar::add_switch(*app, "--device", r.device,
                      "Device scope only (hardware, tool and AI CLIs), without a running client or "
                      "home: what device presence reports");
  grammar::add_optional(*app, "--task-workspace", r.task_workspace, "<TASK_WORKSPACE>",
                        "With --device: add ONE Task Workspace the caller already holds authority "
                        "for (an existing absolute directory) and its declarations; with --usage: "
                        "also report that Workspace's volume. Still needs no home");
  grammar::add_switch(*app, "--probe", r.probe,
                      "With --device: instead of the manifest, RUN each listed tool's version "
                      "command and, with --task-workspace, `git status` there, and print "
                      "`orrery.device-resource-probe.v1`. The manifest itself stays passive; "
                      "presence never does this; AI CLIs are never run");
  grammar::add_switch(*app, "--usage", r.usage,
                      "Live usage instead of the manifest: CPU busy share over a short sample, "
                      "memory, container limits, home (and --task-workspace) disk and GPUs "
                      "(`orrery.device-usage.v1`); needs no home");
  CLI::Option* workspace = app->get_option("--workspace");
  CLI::Option* device = app->get_option("--device");
  CLI::Option* usage = app->get_option("--usage");
  device->excludes(workspace);
  usage->excludes(workspace);
  usage->excludes(device);
  app->get_option("--probe")->needs(device);
  tree.entries.push_back({app, [record]() -> std::expected<Commands, std::string> {
                            // --task-workspace needs one member of the scope group.
                            if (record->task_workspace && !record->device && !record->usage) {
                              return std::unexpected(
                                  "--task-workspace requires one of --device or --usage");
                            }
                            return Commands{*record};
                          }});
}

void add_dag_commands(CLI::App& root, Tree& tree) {
  add_command<DagProjection>(
      root, tree, "dag-projection", grammar::kAboutDagProjection, true,
      [](CLI::App& app, DagProjection& r) {
        app.add_option("FILE", r.file)->required();
        grammar::add_switch(app, "--run", r.run);
        grammar::add_optional(app, "--orrery-run", r.orrery_run, "<ORRERY_RUN>",
                              "Run it as this Orrery Run (implies --run): a Run already delivered "
                              "is answered or continued, not run again");
      });
  add_command<DagBundle>(
      root, tree, "dag-bundle", grammar::kAboutDagBundle, true, [](CLI::App& app, DagBundle& r) {
        app.add_option("FILE", r.file)->required();
        grammar::add_switch(app, "--run", r.run);
        grammar::add_optional(app, "--plan", r.plan, "<PLAN>",
                              "A `dagBundlePlan` to carry out instead of asking this device's AI "
                              "(implies --run)");
        grammar::add_optional(app, "--orrery-run", r.orrery_run, "<ORRERY_RUN>",
                              "Run each used DAG as Orrery Run `<id>.<dag>` (implies --run)");
      });
}

void add_service_commands(CLI::App& root, Tree& tree, RestOfLineApps& rest) {
  add_command<Pause>(root, tree, "pause", grammar::kAboutPause, true);
  add_command<Resume>(root, tree, "resume", grammar::kAboutResume, true);
  add_command<Executions>(root, tree, "executions", grammar::kAboutExecutions, true);
  grammar::add_fs(root, tree);
  rest.exec =
      add_command<Exec>(root, tree, "exec", grammar::kAboutExec, true, [](CLI::App& app, Exec& r) {
        grammar::add_optional(app, "--cwd", r.cwd, "<CWD>");
        grammar::add_switch(app, "--detach", r.detach);
        app.add_option("ARGV", r.argv)->required();
      });
  add_command<Wait>(root, tree, "wait", grammar::kAboutWait, true,
                    [](CLI::App& app, Wait& r) { app.add_option("ID", r.id)->required(); });
  add_command<Cancel>(root, tree, "cancel", grammar::kAboutCancel, true,
                      [](CLI::App& app, Cancel& r) { app.add_option("ID", r.id)->required(); });
  grammar::add_ai(root, tree);
  add_command<Mcp>(root, tree, "mcp", grammar::kAboutMcp, true);
  add_command<HandMcp>(
      root, tree, "hand-mcp", grammar::kAboutHandMcp, false,
      [](CLI::App& app, HandMcp& r) { grammar::add_required(app, "--run", r.run, "<RUN>"); });
}

void add_worker_commands(CLI::App& root, Tree& tree, RestOfLineApps& rest) {
  grammar::add_worker(root, tree);
  rest.worker_exec_group = add_command<WorkerExecGroup>(
      root, tree, "worker-exec-group", grammar::kAboutWorkerExecGroup, false,
      [](CLI::App& app, WorkerExecGroup& r) {
        grammar::add_optional(app, "--job", r.job, "<JOB>",
                              "Windows: the Job Object to join before starting argv");
        app.add_option("ARGV", r.argv)->required();
      });
  add_command<WorkerHandMcp>(
      root, tree, "worker-hand-mcp", "", false, [](CLI::App& app, WorkerHandMcp& r) {
        grammar::add_required(app, "--workspace", r.workspace, "<WORKSPACE>");
        grammar::add_switch(app, "--read-only", r.read_only);
        grammar::add_required(app, "--capabilities", r.capabilities, "<CAPABILITIES>",
                              "Issued VidudOdede capabilities, e.g. `read` or `read,write`");
        grammar::add_optional(app, "--scope-json", r.scope_json, "<SCOPE_JSON>",
                              "Issued `orrery.workspace-scope.v1` JSON; absent means the "
                              "whole-root scope of the issued capabilities");
        grammar::add_optional(app, "--journal-file", r.journal_file, "<JOURNAL_FILE>",
                              "The Worker-created journal this Dezi appends one line per executed "
                              "call to (the node receipt's Dezi operations)");
        grammar::add_optional(app, "--fixed-action-file", r.fixed_action_file,
                              "<FIXED_ACTION_FILE>",
                              "The Worker-written fixed-action grant (the authenticated "
                              "instruction's `fixedActionCall`, lease and task permissions)");
        grammar::add_optional(app, "--writes-dir", r.writes_dir, "<WRITES_DIR>",
                              "This device's spool folder for live write reports (`<state "
                              "dir>/hand-writes`); absent means not reported");
        grammar::add_optional(app, "--writer-json", r.writer_json, "<WRITER_JSON>",
                              "Who the writes are reported as: `{run, worker, taskId, "
                              "orreryRunId, node}`");
        grammar::add_optional(app, "--hand-config", r.hand_config, "<HAND_CONFIG>",
                              "The granting Dezi's own `config.json` (a native grant): this Dezi "
                              "serves the MCP capabilities attached there, under that file's "
                              "device policy");
      });
}

void add_tail_commands(CLI::App& root, Tree& tree, RestOfLineApps& rest) {
  grammar::add_orrery(root, tree);
  grammar::add_gateway(root, tree);
  grammar::add_server(root, tree);
  add_command<ServerEntrypoint>(
      root, tree, "server-entrypoint", grammar::kAboutServerEntrypoint, false,
      [](CLI::App& app, ServerEntrypoint& r) {
        grammar::add_switch(app, "--dry-run", r.dry_run,
                            "Print the command / environment / file plan as JSON and exit");
        app.add_option("ROLE", r.role, "`gateway` or `worker`")->required();
        grammar::add_optional(app, "INSTANCE", r.instance, "INSTANCE",
                              "The `%i` instance id of a worker unit");
      });
  add_command<DirectView>(root, tree, "direct-view", grammar::kAboutDirectView, true,
                          [](CLI::App& app, DirectView& r) {
                            r.action = "status";
                            app.add_option("ACTION", r.action)
                                ->check(CLI::IsMember({"on", "off", "status"}))
                                ->capture_default_str();
                          });
  add_command<DirectPreview>(root, tree, "direct-preview", grammar::kAboutDirectPreview, true,
                             [](CLI::App& app, DirectPreview& r) {
                               app.add_option("FOLDER", r.folder)->required();
                               grammar::add_optional(app, "TARGET", r.target, "TARGET",
                                                     "A loopback port (1–65535), or `off`");
                             });
  rest.hand =
      add_command<Hand>(root, tree, "hand", grammar::kAboutHand, false, [](CLI::App& app, Hand& r) {
        app.add_option("ARGV", r.argv, "The `orrery hand` arguments, verbatim");
      });
  rest.vuzed_avov = add_command<VuzedAvov>(
      root, tree, "vuzed-avov", grammar::kAboutVuzedAvov, false, [](CLI::App& app, VuzedAvov& r) {
        app.add_option("ARGV", r.argv, "The `orrery vuzed-avov` arguments, verbatim");
      });
}

// The root command with the global home and all 31 commands in table order.
struct RootApp {
  CLI::App app{std::string(kRootAbout), std::string(kRootName)};
  Tree tree;
  RestOfLineApps rest;
  std::optional<Path> home;

  RootApp() {
    app.set_version_flag("--version", fmt::format("{} {}", kRootName, kRootVersion));
    grammar::add_optional(app, std::string(kHomeOption), home, "<HOME>");
    add_simple_commands_head(app, tree);
    add_resources(app, tree);
    add_dag_commands(app, tree);
    grammar::add_config(app, tree);
    add_service_commands(app, tree, rest);
    add_worker_commands(app, tree, rest);
    add_tail_commands(app, tree, rest);
    grammar::make_group(app, tree);
    tree.groups.pop_back();  // the root's missing command is handled before parsing
    at_most_one_subcommand(app);
  }

  // Once a command has its subcommand, later words are never taken for commands again (so a
  // value such as `status` stays a value).
  static void at_most_one_subcommand(CLI::App& app) {
    app.require_subcommand(0, 1);
    for (CLI::App* sub : app.get_subcommands({})) {
      at_most_one_subcommand(*sub);
    }
  }
};

// The help of exactly this command (never of a chosen subcommand), named by its full path.
std::string help_of(const CLI::App& app) {
  std::string name = app.get_name();
  for (const CLI::App* up = app.get_parent(); up != nullptr; up = up->get_parent()) {
    name = up->get_name() + " " + name;
  }
  return app.get_formatter()->make_help(&app, name, CLI::AppFormatMode::Normal);
}

// The line of a help text that starts with "Usage:".
std::string usage_line(const CLI::App& app) {
  std::istringstream lines(help_of(app));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("Usage:")) {
      return line;
    }
  }
  return "";
}

// The deepest command the parser entered, for the usage shown with an error.
const CLI::App* deepest_parsed(const CLI::App& root) {
  const CLI::App* at = &root;
  for (bool descended = true; descended;) {
    descended = false;
    for (const CLI::App* sub : at->get_subcommands()) {
      at = sub;
      descended = true;
      break;
    }
  }
  return at;
}

ParseExit usage_error(const CLI::App& app, std::string_view message) {
  return ParseExit{2, "",
                   fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message,
                               usage_line(app))};
}

bool is_rest_of_line_command(std::string_view word) {
  return word == "exec" || word == "worker-exec-group" || word == "hand" || word == "vuzed-avov";
}

// Takes one option value (next word or after '='), refusing a repeat.
std::optional<std::string> take_value(const std::vector<std::string>& args,
                                      std::size_t& i,
                                      std::string_view name,
                                      bool seen,
                                      std::string& error) {
  const std::string& word = args[i];
  if (seen) {
    error = fmt::format("{}: At Most 1 required but received 2", name);
    return std::nullopt;
  }
  if (word.size() > name.size() && word[name.size()] == '=') {
    return word.substr(name.size() + 1);
  }
  if (i + 1 >= args.size()) {
    error = fmt::format("{}: 1 required {} missing", name, "TEXT");
    return std::nullopt;
  }
  ++i;
  return args[i];
}

bool is_option(std::string_view word, std::string_view name) {
  return word == name ||
         (word.starts_with(name) && word.size() > name.size() && word[name.size()] == '=');
}

// Parses `exec`, `worker-exec-group`, `hand` and `vuzed-avov`: their leading options, then the
// argument list, which takes every later word (options included); a `--` before it is dropped.
std::expected<Cli, ParseExit> parse_rest_of_line(RootApp& root,
                                                 const std::vector<std::string>& args,
                                                 std::size_t command_at) {
  const std::string& word = args[command_at];
  const bool has_help = word == "exec" || word == "worker-exec-group";
  CLI::App* app = word == "exec"                ? root.rest.exec
                  : word == "worker-exec-group" ? root.rest.worker_exec_group
                  : word == "hand"              ? root.rest.hand
                                                : root.rest.vuzed_avov;
  std::optional<std::string> home;
  std::optional<std::string> cwd;
  std::optional<std::string> job;
  bool detach = false;
  std::string error;
  std::vector<std::string> argv;
  for (std::size_t i = 1; i < command_at; ++i) {
    if (auto v = take_value(args, i, kHomeOption, home.has_value(), error)) {
      home = std::move(v);
    } else {
      return std::unexpected(usage_error(root.app, error));
    }
  }
  std::size_t i = command_at + 1;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::optional<std::string>* slot = nullptr;
    std::string_view name;
    if (a == "--") {
      ++i;
      break;
    }
    if (has_help && (a == "-h" || a == "--help")) {
      return std::unexpected(ParseExit{0, help_of(*app), ""});
    }
    if (is_option(a, kHomeOption)) {
      slot = &home;
      name = kHomeOption;
    } else if (word == "exec" && is_option(a, "--cwd")) {
      slot = &cwd;
      name = "--cwd";
    } else if (word == "worker-exec-group" && is_option(a, "--job")) {
      slot = &job;
      name = "--job";
    } else if (word == "exec" && a == "--detach") {
      if (detach) {
        return std::unexpected(usage_error(*app, "--detach: At Most 1 required but received 2"));
      }
      detach = true;
      continue;
    } else {
      break;
    }
    auto v = take_value(args, i, name, slot->has_value(), error);
    if (!v) {
      return std::unexpected(usage_error(*app, error));
    }
    *slot = std::move(v);
  }
  argv.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (has_help && argv.empty()) {
    return std::unexpected(usage_error(*app, "ARGV is required"));
  }
  Cli cli{home ? std::optional<Path>(*home) : std::nullopt, Commands{Serve{}}};
  if (word == "exec") {
    cli.command = Exec{cwd ? std::optional<Path>(*cwd) : std::nullopt, detach, std::move(argv)};
  } else if (word == "worker-exec-group") {
    cli.command = WorkerExecGroup{std::move(job), std::move(argv)};
  } else if (word == "hand") {
    cli.command = Hand{std::move(argv)};
  } else {
    cli.command = VuzedAvov{std::move(argv)};
  }
  return cli;
}

// The `help` subcommand of the root or of a group, with the names of the command to explain:
// walks the command words from `at`; a `help` word where a subcommand is expected answers.
std::optional<ParseExit> help_subcommand(RootApp& root,
                                         const std::vector<std::string>& args,
                                         std::size_t at) {
  const CLI::App* app = &root.app;
  std::size_t i = at;
  for (; i < args.size() && args[i] != "help"; ++i) {
    const CLI::App* sub = nullptr;
    try {
      sub = app->get_subcommand(args[i]);
    } catch (const CLI::OptionNotFound&) {
      return std::nullopt;
    }
    if (sub->get_subcommands({}).empty()) {
      return std::nullopt;  // a command without subcommands has no help subcommand
    }
    app = sub;
  }
  if (i >= args.size()) {
    return std::nullopt;
  }
  for (++i; i < args.size(); ++i) {
    if (args[i].starts_with("-")) {
      continue;
    }
    try {
      app = app->get_subcommand(args[i]);
    } catch (const CLI::OptionNotFound&) {
      return usage_error(*app, fmt::format("unrecognized subcommand '{}'", args[i]));
    }
  }
  return ParseExit{0, help_of(*app), ""};
}

// Index of the command word: the first word after the leading `--home` options.
std::size_t command_index(const std::vector<std::string>& args) {
  std::size_t i = 1;
  while (i < args.size()) {
    if (args[i] == kHomeOption) {
      i += 2;
    } else if (is_option(args[i], kHomeOption)) {
      i += 1;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

std::expected<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args) {
  RootApp root;
  if (args.size() <= 1) {
    return std::unexpected(ParseExit{2, "", help_of(root.app)});
  }
  const std::size_t at = command_index(args);
  if (at < args.size() && is_rest_of_line_command(args[at])) {
    return parse_rest_of_line(root, args, at);
  }
  if (auto help = help_subcommand(root, args, at)) {
    return std::unexpected(std::move(*help));
  }
  std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
  try {
    root.app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    std::ostringstream out;
    std::ostringstream err;
    root.app.exit(e, out, err);
    return std::unexpected(ParseExit{0, out.str(), err.str()});
  } catch (const CLI::CallForVersion& e) {
    return std::unexpected(ParseExit{0, std::string(e.what()) + "\n", ""});
  } catch (const CLI::ParseError& e) {
    return std::unexpected(usage_error(*deepest_parsed(root.app), e.what()));
  }
  // A help subcommand asks for the help of its group.
  const CLI::App* deepest = deepest_parsed(root.app);
  if (deepest->get_name() == "help" && deepest->get_parent() != nullptr) {
    const CLI::App* about = deepest->get_parent();
    for (const std::string& name : deepest->remaining()) {
      const CLI::App* sub = nullptr;
      try {
        sub = about->get_subcommand(name);
      } catch (const CLI::OptionNotFound&) {
        return std::unexpected(
            usage_error(*about, fmt::format("unrecognized subcommand '{}'", name)));
      }
      about = sub;
    }
    return std::unexpected(ParseExit{0, help_of(*about), ""});
  }
  for (CLI::App* group : root.tree.groups) {
    if (group->parsed() && group->get_subcommands().empty()) {
      return std::unexpected(ParseExit{2, "", help_of(*group)});
    }
  }
  for (const grammar::Entry& entry : root.tree.entries) {
    if (!entry.app->parsed()) {
      continue;
    }
    auto command = entry.build();
    if (!command) {
      return std::unexpected(usage_error(*entry.app, command.error()));
    }
    return Cli{root.home, std::move(*command)};
  }
  return std::unexpected(ParseExit{2, "", help_of(root.app)});
}

}  // namespace orrery_client::cli
