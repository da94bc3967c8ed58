#pragma once
// How a subsystem adds its top-level commands to the command tree: the registry it registers
// them into, the parser helpers the commands share, and the one list of registrations.

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery_client/cli/command.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace orrery_client::cli {

// Builds a command's parsed form once the parser has filled its values; an error text is a
// usage error found after the parser's own checks.
using Builder = std::function<std::expected<ParsedCommand, std::string>()>;

// What the leading options of a rest-of-line command gave.
struct RestOfLineArgs {
  std::map<std::string, std::string, std::less<>> values;  // value options by name
  std::vector<std::string> switches;                       // the switches given
  std::vector<std::string> argv;                           // every later word

  // The value of `option`, if given.
  [[nodiscard]] std::optional<std::string> value(std::string_view option) const;
  // Whether `name` was given.
  [[nodiscard]] bool has_switch(std::string_view name) const;
};

// A command whose argument list takes the rest of the line, options included: parsed by hand
// (its leading options, then every later word; a `--` before the list is dropped) and declared
// to the parser only for its help.
struct RestOfLine {
  bool help = false;                       // answers -h/--help; an empty list is a usage error
  std::vector<std::string> value_options;  // options taking one value, besides the global home
  std::vector<std::string> switches;       // options taking none
  std::function<ParsedCommand(RestOfLineArgs)> build;
};

// A registered top-level command.
struct Entry {
  CLI::App* app = nullptr;
  Builder build;                           // empty for a rest-of-line command
  std::optional<RestOfLine> rest_of_line;  // set for a rest-of-line command
};

// Whether a top-level command is shown in the root help.
enum class Listing { Listed, Hidden };

// The first parsed subcommand of a group and the parsed command it makes.
using GroupMember = std::pair<CLI::App*, std::function<ParsedCommand()>>;

// The command tree being built: the root parser, the top-level entries in registration order
// (which is the order of the help listing) and every group that needs a subcommand. Built once
// per parse on one thread; the parsers it points into belong to the root.
class CommandRegistry {
public:
  explicit CommandRegistry(CLI::App& root) : root_(root) {}

  // Adds the top-level command `name` to the root and gives its parser, on which the caller
  // defines the options; the caller then records its entry.
  CLI::App& add_command(std::string_view name, std::string_view about, Listing listing);
  // Records how the command parsed by `app` becomes its parsed form.
  void add_entry(CLI::App& app, Builder build);
  // Records a rest-of-line command declared on `app`.
  void add_rest_of_line(CLI::App& app, RestOfLine rest);
  // Records a group command: the first parsed member makes the parsed command; none parsed is
  // a usage error.
  void add_group_entry(CLI::App& app, std::vector<GroupMember> members);
  // Marks `app` as a group: a parse that stops at it shows its help; gives it a hidden `help`.
  void make_group(CLI::App& app);

  [[nodiscard]] CLI::App& root() { return root_; }
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  [[nodiscard]] std::vector<CLI::App*>& groups() { return groups_; }
  // The rest-of-line command named `word`, if any.
  [[nodiscard]] const Entry* rest_of_line(std::string_view word) const;

private:
  CLI::App& root_;
  std::vector<Entry> entries_;
  std::vector<CLI::App*> groups_;
};

// Registers every top-level command, in the order of the help listing.
void register_commands(CommandRegistry& registry);

// Adds subcommand `name` below `parent`, with the global option falling through to the root.
CLI::App* add_sub(CLI::App& parent, const std::string& name, const std::string& about = "");

// Registers the flag `name` on `app` (given at most once) writing into `target`.
void add_switch(CLI::App& app, const std::string& name, bool& target, const std::string& help = "");

// Registers a text option bound to an optional field (given at most once).
void add_optional(CLI::App& app,
                  const std::string& name,
                  std::optional<std::string>& target,
                  const std::string& value_name,
                  const std::string& help = "");
void add_optional(CLI::App& app,
                  const std::string& name,
                  std::optional<Path>& target,
                  const std::string& value_name,
                  const std::string& help = "");

// Registers a required text or path option.
void add_required(CLI::App& app,
                  const std::string& name,
                  std::string& target,
                  const std::string& value_name,
                  const std::string& help = "");
void add_required(CLI::App& app,
                  const std::string& name,
                  Path& target,
                  const std::string& value_name,
                  const std::string& help = "");

// A list option that may be repeated; each value is split at commas.
void add_comma_list(CLI::App& app,
                    const std::string& name,
                    std::vector<std::string>& target,
                    const std::string& value_name,
                    const std::string& help = "");

}  // namespace orrery_client::cli
