#include "orrery_client/cli/grammar.hpp"

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "orrery_client/cli/registry.hpp"

namespace orrery_client::cli {
namespace {

constexpr std::string_view kHomeOption = "--home";

// The root command with the global home and every registered command in table order.
struct RootApp {
  CLI::App app{std::string(kRootAbout), std::string(kRootName)};
  CommandRegistry registry{app};
  std::optional<Path> home;

  RootApp() {
    app.set_version_flag("--version", fmt::format("{} {}", kRootName, kRootVersion));
    add_optional(app, std::string(kHomeOption), home, "<HOME>",
                 "Home directory of the local service (config.json, device.json, var/)");
    register_commands(registry);
    registry.make_group(app);
    registry.groups().pop_back();  // the root's missing command is handled before parsing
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

// Parses a rest-of-line command: its leading options, then the argument list, which takes every
// later word (options included); a `--` before it is dropped.
std::expected<Cli, ParseExit> parse_rest_of_line(RootApp& root,
                                                 const Entry& entry,
                                                 const std::vector<std::string>& args,
                                                 std::size_t command_at) {
  const RestOfLine& rest = *entry.rest_of_line;
  const CLI::App& app = *entry.app;
  std::optional<std::string> home;
  std::string error;
  RestOfLineArgs parsed;
  for (std::size_t i = 1; i < command_at; ++i) {
    if (auto v = take_value(args, i, kHomeOption, home.has_value(), error)) {
      home = std::move(v);
    } else {
      return std::unexpected(usage_error(root.app, error));
    }
  }
  const auto value_option = [&rest](const std::string& word) -> std::optional<std::string_view> {
    for (const std::string& name : rest.value_options) {
      if (is_option(word, name)) {
        return name;
      }
    }
    return std::nullopt;
  };
  const auto is_switch = [&rest](const std::string& word) {
    return std::find(rest.switches.begin(), rest.switches.end(), word) != rest.switches.end();
  };
  std::size_t i = command_at + 1;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (rest.help && (a == "-h" || a == "--help")) {
      return std::unexpected(ParseExit{0, help_of(app), ""});
    }
    if (is_switch(a)) {
      if (parsed.has_switch(a)) {
        return std::unexpected(
            usage_error(app, fmt::format("{}: At Most 1 required but received 2", a)));
      }
      parsed.switches.push_back(a);
      continue;
    }
    std::optional<std::string>* slot = nullptr;
    std::optional<std::string> option_value;
    std::string_view name;
    if (is_option(a, kHomeOption)) {
      slot = &home;
      name = kHomeOption;
    } else if (auto option = value_option(a)) {
      name = *option;
      if (auto given = parsed.value(name)) {
        option_value = std::move(given);
      }
      slot = &option_value;
    } else {
      break;
    }
    auto v = take_value(args, i, name, slot->has_value(), error);
    if (!v) {
      return std::unexpected(usage_error(app, error));
    }
    if (slot == &home) {
      home = std::move(v);
    } else {
      parsed.values.insert_or_assign(std::string(name), std::move(*v));
    }
  }
  parsed.argv.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (rest.help && parsed.argv.empty()) {
    return std::unexpected(usage_error(app, "ARGV is required"));
  }
  return Cli{home ? std::optional<Path>(*home) : std::nullopt, rest.build(std::move(parsed))};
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
  if (at < args.size()) {
    if (const Entry* entry = root.registry.rest_of_line(args[at])) {
      return parse_rest_of_line(root, *entry, args, at);
    }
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
  for (CLI::App* group : root.registry.groups()) {
    if (group->parsed() && group->get_subcommands().empty()) {
      return std::unexpected(ParseExit{2, "", help_of(*group)});
    }
  }
  for (const Entry& entry : root.registry.entries()) {
    if (!entry.app->parsed() || !entry.build) {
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
