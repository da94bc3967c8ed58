#pragma once
// The Dezi tool table (every tool a Dezi offers, fixed at build time, in offer order), the
// lookups every other component asks it, and the records in which tools travel: ToolDefinition
// and Catalog. The table is immutable; every function here is pure and thread-safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orrery_protocol/hand/permissions.hpp"
#include "orrery_protocol/hand/record_reader.hpp"

namespace orrery_protocol::hand {

// The file operation that carries a tool out; None for native tools.
enum class FileTool : std::uint8_t {
  StatPath = 0,
  SearchFiles = 1,
  FileWatch = 2,
  ReadBytes = 3,
  ReadImage = 4,
  ReadPdf = 5,
  ReadDocument = 6,
  WriteBytes = 7,
  ApplyPatch = 8,
  Mkdir = 9,
  Copy = 10,
  MovePath = 11,
  Remove = 12,
  ReadNotebook = 13,
  InsertNotebookCell = 14,
  ReplaceNotebookCell = 15,
  DeleteNotebookCell = 16,
  None = 17,
};

// The JSON shape of a declared argument.
enum class ArgKind : std::uint8_t {
  String = 0,
  NullableString = 1,
  Enum = 2,
  Boolean = 3,
  Integer = 4,
  StringArray = 5,
  Bytes = 6,
  FileArray = 7,
  Object = 8,
  Steps = 9,
};

// One declared argument of a tool. Static data, never freed.
struct HandToolArg {
  std::optional<double> minimum;  // integer bounds
  std::optional<double> maximum;
  std::optional<std::uint32_t> min_items;  // array bounds
  std::optional<std::uint32_t> max_items;
  ArgKind kind = ArgKind::String;
  std::span<const std::string_view> values;  // Enum values
  std::string_view name;
  std::span<const std::string_view> aliases;  // other keys the relay normaliser accepts
  std::optional<std::string_view> description;
  bool required = false;
  bool hidden = false;       // left out of the relay schema; accepted and dropped
  bool refuse_true = false;  // hidden argument refused when true
};

// A narrower enum list the native relay entry puts on one argument.
struct NativeEnum {
  std::string_view argument;
  std::span<const std::string_view> values;
};

// One row of the Dezi tool table. Static data, never freed.
struct HandToolSpec {
  std::optional<std::span<const std::string_view>> runtime_properties;  // absent: not offered
  std::span<const std::string_view> runtime_required;
  std::optional<std::string_view> runtime_description;
  std::optional<std::string_view> result_contract;
  std::optional<std::span<const std::string_view>> native_hidden;
  std::span<const NativeEnum> native_enums;
  std::optional<std::string_view> native_description;
  std::optional<std::string_view> api_action;
  std::span<const Capability> capabilities;
  std::string_view name;
  std::string_view family;  // "read" or "write"
  std::string_view description;
  std::string_view guidance;
  std::span<const HandToolArg> arguments;
  FileTool file_tool = FileTool::None;
  bool open_world = false;
  bool relay_offered = false;
  bool needs_unscoped = false;
  bool multi_file = false;
};

inline constexpr std::string_view kFamilyRead = "read";
inline constexpr std::string_view kFamilyWrite = "write";
inline constexpr std::string_view kHandBatchTool = "hand_batch";

// The 54 rows in table order.
[[nodiscard]] std::span<const HandToolSpec> hand_tool_table();

namespace relay {
// The row of a tool, or nullptr. Names compare exactly.
[[nodiscard]] const HandToolSpec* operation(std::string_view name);
}  // namespace relay

// Lookups over the table; none fails. A name not in the table gets the empty or false answer.
[[nodiscard]] std::vector<Capability> required_capabilities(std::string_view name);
[[nodiscard]] bool is_browser(std::string_view name);
[[nodiscard]] bool is_desktop(std::string_view name);
[[nodiscard]] bool is_http(std::string_view name);
[[nodiscard]] bool is_extension(std::string_view name);
// True when a capability other than file_read, browser_observe and desktop_observe is needed.
[[nodiscard]] bool is_mutating(std::string_view name);
[[nodiscard]] FileTool file_tool(std::string_view name);
// True for file operations that need a grant naming the file explicitly.
[[nodiscard]] bool needs_explicit_file_grant(std::string_view name);
// The row's family ("read" or "write"), or none.
[[nodiscard]] std::optional<std::string_view> legacy_capability(std::string_view name);

// Owner text of commands a Dezi starts for one run of a binding:
// "lease:" + binding + "\n" + "run:" + run.
[[nodiscard]] std::string binding_command_owner(std::string_view binding, std::string_view run);
// True when `owner` is the binding itself or one of its runs' owner strings.
[[nodiscard]] bool command_belongs_to_binding(std::string_view owner, std::string_view binding);

// Key of the body with which a caller asks a Dezi for its tool catalogue.
inline constexpr std::string_view kCatalogQueryKey = "handCatalog";
// The catalogue query body {"handCatalog": true}.
[[nodiscard]] nlohmann::json catalog_query();

// One offered tool.
struct ToolDefinition {
  std::string name;
  std::string description;
  std::string result_contract;
  std::vector<Capability> capabilities;
  // The argument schema (normally an object schema). Never null: held behind a pointer so this
  // header needs only the JSON forward declarations; copies are deep.
  std::unique_ptr<nlohmann::json> input_schema;
  Policy policy = Policy::Allow;

  // A definition with empty texts, no capabilities, a null schema and policy allow.
  ToolDefinition();
  ToolDefinition(const ToolDefinition& other);
  ToolDefinition(ToolDefinition&& other) noexcept;
  ToolDefinition& operator=(const ToolDefinition& other);
  ToolDefinition& operator=(ToolDefinition&& other) noexcept;
  ~ToolDefinition();
  friend bool operator==(const ToolDefinition&, const ToolDefinition&);
};

// A list of offered tools in offer order.
struct Catalog {
  std::vector<ToolDefinition> tools;

  // One MCP tool entry per tool: name, description, inputSchema and _meta (capabilities,
  // policy, resultContract).
  [[nodiscard]] nlohmann::json mcp_tools() const;
  // Keeps the tools `authority` would offer: stores each tool's visibility as its policy, marks
  // ask tools in their description, removes deny tools, and empties a catalogue left with only
  // the batch tool.
  void retain_authorized(const Authority& authority);
};

// Suffix of the description of a tool offered under ask.
inline constexpr std::string_view kRequiresAuthorizationSuffix =
    " Requires authorization before execution.";

// Writing and reading the records. Text keeps the declared key order (name, description,
// inputSchema, resultContract, capabilities, policy); reading requires all six keys and ignores
// others.
[[nodiscard]] std::string to_json_text(const ToolDefinition& tool);
[[nodiscard]] std::string to_json_text(const Catalog& catalog);
[[nodiscard]] ReadResult<ToolDefinition> read_tool_definition(const nlohmann::json& value);
[[nodiscard]] ReadResult<Catalog> read_catalog(const nlohmann::json& value);

}  // namespace orrery_protocol::hand
