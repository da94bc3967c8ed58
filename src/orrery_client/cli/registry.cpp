#include "orrery_client/cli/registry.hpp"

#include <algorithm>

#include <CLI/CLI.hpp>

namespace orrery_client::cli {
namespace {

constexpr auto kOnce = CLI::MultiOptionPolicy::Throw;

}  // namespace

std::optional<std::string> RestOfLineArgs::value(std::string_view option) const {
  if (auto it = values.find(option); it != values.end()) {
    return it->second;
  }
  return std::nullopt;
}

bool RestOfLineArgs::has_switch(std::string_view name) const {
  return std::find(switches.begin(), switches.end(), name) != switches.end();
}

CLI::App& CommandRegistry::add_command(std::string_view name,
                                       std::string_view about,
                                       Listing listing) {
  CLI::App* app = add_sub(root_, std::string(name), std::string(about));
  if (listing == Listing::Hidden) {
    app->group("");
  }
  return *app;
}

void CommandRegistry::add_entry(CLI::App& app, Builder build) {
  entries_.push_back({&app, std::move(build), std::nullopt});
}

void CommandRegistry::add_rest_of_line(CLI::App& app, RestOfLine rest) {
  entries_.push_back({&app, {}, std::move(rest)});
}

void CommandRegistry::add_group_entry(CLI::App& app, std::vector<GroupMember> members) {
  add_entry(app, [members = std::move(members)]() -> std::expected<ParsedCommand, std::string> {
    for (const auto& [sub, make] : members) {
      if (sub->parsed()) {
        return make();
      }
    }
    return std::unexpected("a subcommand is required but one was not provided");
  });
}

void CommandRegistry::make_group(CLI::App& app) {
  CLI::App* help = add_sub(app, "help", "Print this message or the help of the given subcommand");
  help->group("");
  help->allow_extras();
  help->fallthrough(false);
  groups_.push_back(&app);
}

const Entry* CommandRegistry::rest_of_line(std::string_view word) const {
  for (const Entry& entry : entries_) {
    if (entry.rest_of_line && entry.app->get_name() == word) {
      return &entry;
    }
  }
  return nullptr;
}

CLI::App* add_sub(CLI::App& parent, const std::string& name, const std::string& about) {
  CLI::App* app = parent.add_subcommand(name, about);
  app->fallthrough();
  return app;
}

void add_switch(CLI::App& app, const std::string& name, bool& target, const std::string& help) {
  app.add_flag(name, target, help)->multi_option_policy(kOnce);
}

void add_optional(CLI::App& app,
                  const std::string& name,
                  std::optional<std::string>& target,
                  const std::string& value_name,
                  const std::string& help) {
  app.add_option_function<std::string>(
         name, [&target](const std::string& v) { target = v; }, help)
      ->type_name(value_name)
      ->multi_option_policy(kOnce);
}

void add_optional(CLI::App& app,
                  const std::string& name,
                  std::optional<Path>& target,
                  const std::string& value_name,
                  const std::string& help) {
  app.add_option_function<std::string>(
         name, [&target](const std::string& v) { target = Path(v); }, help)
      ->type_name(value_name)
      ->multi_option_policy(kOnce);
}

void add_required(CLI::App& app,
                  const std::string& name,
                  std::string& target,
                  const std::string& value_name,
                  const std::string& help) {
  app.add_option(name, target, help)->type_name(value_name)->required()->multi_option_policy(kOnce);
}

void add_required(CLI::App& app,
                  const std::string& name,
                  Path& target,
                  const std::string& value_name,
                  const std::string& help) {
  app.add_option_function<std::string>(
         name, [&target](const std::string& v) { target = Path(v); }, help)
      ->type_name(value_name)
      ->required()
      ->multi_option_policy(kOnce);
}

void add_comma_list(CLI::App& app,
                    const std::string& name,
                    std::vector<std::string>& target,
                    const std::string& value_name,
                    const std::string& help) {
  app.add_option(name, target, help)->type_name(value_name)->delimiter(',');
}

}  // namespace orrery_client::cli
