#pragma once
// The records a successful parse of the command tree produces: the root `Cli` with the global
// home and one `Commands` alternative per top-level command, with the nested group records.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orrery_client::cli {

using Path = std::filesystem::path;

struct Init {
  Path workspace;
  std::string listen;
};
struct Serve {};
struct Start {};
struct Stop {};
struct Status {};
struct Lsp {
  std::optional<std::string> workspace;
};
struct Resources {
  std::optional<std::string> workspace;
  bool device = false;
  std::optional<Path> task_workspace;
  bool probe = false;
  bool usage = false;
};
struct DagProjection {
  Path file;
  bool run = false;
  std::optional<std::string> orrery_run;
};
struct DagBundle {
  Path file;
  bool run = false;
  std::optional<Path> plan;
  std::optional<std::string> orrery_run;
};

// `config set`: every option optional; the handler requires at least one.
struct ConfigSet {
  std::optional<Path> workspace;
  std::optional<std::string> listen;
  std::vector<Path> workspaces;
  std::optional<std::string> ai;
  std::optional<Path> ai_file;
  std::optional<std::string> cloud;
  std::optional<Path> cloud_file;
};
using ConfigCommand = std::variant<ConfigSet>;
struct Config {
  std::optional<ConfigCommand> command;
};

struct Pause {};
struct Resume {};
struct Executions {};

struct FsList {
  std::string path;
};
struct FsRead {
  std::string path;
};
struct FsWrite {
  std::string path;
  std::optional<std::string> content;
  std::optional<Path> file;
};
using FsCommand = std::variant<FsList, FsRead, FsWrite>;
struct Fs {
  FsCommand command;
};

struct Exec {
  std::optional<Path> cwd;
  bool detach = false;
  std::vector<std::string> argv;
};
struct Wait {
  std::string id;
};
struct Cancel {
  std::string id;
};

struct AiRun {
  std::string connection;
  std::string prompt;
  bool allow_commands = false;
  std::optional<std::string> lease;
  std::optional<std::string> workspace;
  std::optional<std::string> model;
  std::optional<std::string> submit_key;
  bool detach = false;
};
struct AiGet {
  std::string id;
};
struct AiList {};
struct AiCancel {
  std::string id;
};
struct AiTasks {};
struct AiTask {
  std::string id;
};
struct AiContinue {
  std::string id;
  std::string prompt;
  std::optional<std::string> submit_key;
  bool detach = false;
};
struct AiAccept {
  std::string id;
  std::string decision;
  std::optional<std::string> note;
};
struct AiCapabilities {};
using AiCommand = std::
    variant<AiRun, AiGet, AiList, AiCancel, AiTasks, AiTask, AiContinue, AiAccept, AiCapabilities>;
struct Ai {
  AiCommand command;
};

struct Mcp {};
struct HandMcp {
  std::string run;
};

struct WorkerRun {
  bool once = false;
};
struct WorkerStop {};
using WorkerCommand = std::variant<WorkerRun, WorkerStop>;
struct Worker {
  WorkerCommand command;
};

struct WorkerExecGroup {
  std::optional<std::string> job;
  std::vector<std::string> argv;
};
struct WorkerHandMcp {
  Path workspace;
  bool read_only = false;
  std::string capabilities;
  std::optional<std::string> scope_json;
  std::optional<Path> journal_file;
  std::optional<Path> fixed_action_file;
  std::optional<Path> writes_dir;
  std::optional<std::string> writer_json;
  std::optional<Path> hand_config;
};

struct OrreryConfigure {
  std::string base_url;
  std::string tenant_id;
  std::string token_ref;
  std::string device_name;
  std::string wire;
  std::optional<std::string> worker_node_id;
  std::optional<std::string> worker_token_ref;
  std::optional<std::string> worker_connection_id;
};
struct OrreryStatus {};
struct OrreryRegister {};
struct OrreryLeaseCreate {
  std::string hand_device_id;
  Path workspace_root;
  std::vector<std::string> capabilities;
};
struct OrreryLeaseAdmit {
  std::string role;
  std::string lease_id;
  std::string secret_ref;
  Path workspace_root;
  std::vector<std::string> capabilities;
};
using OrreryLeaseCommand = std::variant<OrreryLeaseCreate, OrreryLeaseAdmit>;
struct OrreryLease {
  OrreryLeaseCommand command;
};
struct OrreryFiles {
  std::string lease_id;
  std::string tool;
  std::string path;
  std::optional<std::string> content;
  std::optional<Path> file;
};
using OrreryCommand =
    std::variant<OrreryConfigure, OrreryStatus, OrreryRegister, OrreryLease, OrreryFiles>;
struct Orrery {
  OrreryCommand command;
};

// The sixteen switches and five values of the gateway command.
struct Gateway {
  std::optional<std::string> listen;
  std::optional<std::string> upstream;
  std::optional<Path> worker_home;
  std::optional<Path> bundle_root;
  bool native_local_reads = false;
  bool presence_loop = false;
  bool catalog_sync = false;
  bool keep_awake_loop = false;
  bool share_schedule_loop = false;
  bool native_share_control = false;
  bool tray_intents_loop = false;
  bool brain_hand_pairing = false;
  bool native_tray_intents = false;
  bool native_first_run_ai_cli = false;
  bool native_hand_access_admit = false;
  bool launch_worker_daemons = false;
  bool native_workspaces_fs_handoff = false;
  bool native_session_broker = false;
  bool native_http_guards = false;
  bool native_gateway_loops = false;
  std::vector<std::string> gateway_loops_exclude;
};

struct ServerInstall {
  std::string cloud;
  bool token_stdin = false;
  std::string runtime_user;
  std::optional<Path> data_root;
  std::optional<Path> project_root;
  std::uint16_t gateway_port = 9209;
  Path pack;
};
struct ServerUpgrade {
  std::optional<Path> data_root;
  Path pack;
};
struct ServerStatus {
  std::optional<Path> data_root;
};
using ServerCommand = std::variant<ServerInstall, ServerUpgrade, ServerStatus>;
struct Server {
  ServerCommand command;
};

struct ServerEntrypoint {
  bool dry_run = false;
  std::string role;
  std::optional<std::string> instance;
};
struct DirectView {
  std::string action;
};
struct DirectPreview {
  Path folder;
  std::optional<std::string> target;
};
struct Hand {
  std::vector<std::string> argv;
};
struct VuzedAvov {
  std::vector<std::string> argv;
};

// One alternative per top-level command, in the order of the help listing.
using Commands = std::variant<Init,
                              Serve,
                              Start,
                              Stop,
                              Status,
                              Lsp,
                              Resources,
                              DagProjection,
                              DagBundle,
                              Config,
                              Pause,
                              Resume,
                              Executions,
                              Fs,
                              Exec,
                              Wait,
                              Cancel,
                              Ai,
                              Mcp,
                              HandMcp,
                              Worker,
                              WorkerExecGroup,
                              WorkerHandMcp,
                              Orrery,
                              Gateway,
                              Server,
                              ServerEntrypoint,
                              DirectView,
                              DirectPreview,
                              Hand,
                              VuzedAvov>;

// The root record: the global home and the chosen command.
struct Cli {
  std::optional<Path> home;
  Commands command;
};

}  // namespace orrery_client::cli
