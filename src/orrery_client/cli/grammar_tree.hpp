#pragma once
// Inside of the grammar: the command tree as parser definitions plus, per command, the builder
// that turns the parsed values into its `Commands` alternative. Used by grammar.cpp only.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orrery_client/cli/commands.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace orrery_client::cli::grammar {

// About lines of the top-level commands.
inline constexpr std::string_view kAboutInit = "Write an isolated home directory and config.json";
inline constexpr std::string_view kAboutServe = "Run the headless service in the foreground";
inline constexpr std::string_view kAboutStart = "Start the headless service in the background";
inline constexpr std::string_view kAboutStop = "Stop the background service for this home";
inline constexpr std::string_view kAboutStatus = "Show workspace and capability status";
inline constexpr std::string_view kAboutLsp =
    "Local Dezi LSP recommendations/configuration facts; never installs or starts a server";
inline constexpr std::string_view kAboutResources =
    "Device resource manifest for a Task DAG: hardware, tool/AI CLIs, extensions and workspace "
    "declarations; passive, runs nothing";
inline constexpr std::string_view kAboutDagProjection =
    "Re-check a `orrery.dag-projection.v1` file against this Dezi's live resources; with --run, "
    "run its bound commands in order";
inline constexpr std::string_view kAboutDagBundle =
    "Several DAGs sent together (`orrery.dag-bundle.v1`): print what this Dezi found for each DAG "
    "at each place and the planning prompt; with --run, plan which DAG runs where and for whom "
    "(--plan <file>, or this device's AI) and run the used DAGs";
inline constexpr std::string_view kAboutConfig =
    "Show saved and live configuration, including when changes take effect";
inline constexpr std::string_view kAboutPause =
    "Refuse new executions; in-flight query and cancel continue";
inline constexpr std::string_view kAboutResume = "Accept new executions again";
inline constexpr std::string_view kAboutExecutions = "List executions owned by this backend";
inline constexpr std::string_view kAboutFs = "Authorized workspace file operations";
inline constexpr std::string_view kAboutExec =
    "Run argv on this machine through the running service";
inline constexpr std::string_view kAboutWait = "Wait for a detached command to finish";
inline constexpr std::string_view kAboutCancel = "Cancel a command owned by this client";
inline constexpr std::string_view kAboutAi =
    "Local Derod API diagnostic entry (not Orrery server scheduling)";
inline constexpr std::string_view kAboutMcp =
    "Standard MCP stdio entry for external task delegation (e.g. Codex)";
inline constexpr std::string_view kAboutHandMcp =
    "Internal Dezi MCP entry started by the backend for one native run";
inline constexpr std::string_view kAboutWorker =
    "Run the Orrery Cloud Worker in the foreground. Cloud owns task state";
inline constexpr std::string_view kAboutWorkerExecGroup =
    "Internal: run argv so the Worker can stop and verify the whole provider process tree it "
    "launched: on unix as the leader of a new process group, on Windows inside the Worker's named "
    "Job Object";
inline constexpr std::string_view kAboutOrrery =
    "Device registration and specified-Dezi file collaboration via the local backend";
inline constexpr std::string_view kAboutGateway =
    "Internal, opt-in native local gateway front door (loopback guards, local principals, "
    "read-only routes) that forwards everything else to the upstream gateway service named by "
    "--upstream. Not part of any default launch path";
inline constexpr std::string_view kAboutServer =
    "Diriru Dizevoz (Linux, as root): install, upgrade or inspect the system-level Orrery gateway "
    "service";
inline constexpr std::string_view kAboutServerEntrypoint =
    "Internal: the Diriru Dizevoz systemd `ExecStart` (`orrery-server.service`, Worker units)";
inline constexpr std::string_view kAboutDirectView =
    "Whether this device accepts remote direct viewers of its Task folders (`on`, `off` or "
    "`status`; default on). Only the owner of this device's state directory can change it";
inline constexpr std::string_view kAboutDirectPreview =
    "The preview of a folder on this device, for remote direct viewers: `direct-preview <folder> "
    "<port>` says it answers on that loopback port, `direct-preview <folder> off` withdraws it, "
    "`direct-preview <folder>` shows it. Viewers reach that port only, through their direct "
    "session";
inline constexpr std::string_view kAboutHand =
    "Internal, opt-in, Linux: the `orrery hand ...` verbs as the upstream command line runs them, "
    "for the verbs ported exactly (direct-connect, serve, grant, the adopt refusals and the usage "
    "branch); anything else is refused before any side effect with exit status 75 and left to "
    "the upstream command line. Not part of any default launch path";
inline constexpr std::string_view kAboutVuzedAvov =
    "Internal, opt-in, Linux: the `orrery vuzed-avov ...` verbs (status, revoke and the usage "
    "branch) as the upstream command line runs them; anything else exits 75 before any side "
    "effect. Not part of any default launch path";

// Builds a command's record once the parser has filled its values; an error text is a usage
// error found after the parser's own checks.
using Builder = std::function<std::expected<Commands, std::string>()>;

// A top-level command as registered on the root.
struct Entry {
  CLI::App* app = nullptr;
  Builder build;
};

// The registered tree: top-level entries in order, and every group that needs a subcommand.
struct Tree {
  std::vector<Entry> entries;
  std::vector<CLI::App*> groups;
};

// Marks `app` as a group: a parse that stops at it shows its help; gives it a hidden `help`.
void make_group(CLI::App& app, Tree& tree);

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

// The group commands, each added to `root` in its place in the command table.
void add_config(CLI::App& root, Tree& tree);
void add_fs(CLI::App& root, Tree& tree);
void add_ai(CLI::App& root, Tree& tree);
void add_worker(CLI::App& root, Tree& tree);
void add_orrery(CLI::App& root, Tree& tree);
void add_gateway(CLI::App& root, Tree& tree);
void add_server(CLI::App& root, Tree& tree);

}  // namespace orrery_client::cli::grammar
