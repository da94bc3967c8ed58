#include "orrery_protocol/hand/tools.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "orrery_protocol/hand/permissions_codec.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace orrery_protocol::hand {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kLeasePrefix = "lease:";
constexpr std::string_view kRunPrefix = "run:";

bool has_capability(std::string_view name, std::initializer_list<Capability> wanted) {
  const HandToolSpec* row = relay::operation(name);
  if (row == nullptr) {
    return false;
  }
  return std::any_of(row->capabilities.begin(), row->capabilities.end(), [&](Capability c) {
    return std::find(wanted.begin(), wanted.end(), c) != wanted.end();
  });
}

template <typename J>
J capability_names(const std::vector<Capability>& capabilities) {
  J out = J::array();
  for (Capability c : capabilities) {
    out.push_back(name_of(c));
  }
  return out;
}

OrderedJson write_tool(const ToolDefinition& tool) {
  OrderedJson out = OrderedJson::object();
  out["name"] = tool.name;
  out["description"] = tool.description;
  // The schema keeps the byte order of the generic value it came from.
  out["inputSchema"] =
      OrderedJson::parse(tool.input_schema->dump(-1, ' ', false, Json::error_handler_t::replace));
  out["resultContract"] = tool.result_contract;
  out["capabilities"] = capability_names<OrderedJson>(tool.capabilities);
  out["policy"] = name_of(tool.policy);
  return out;
}

std::string dump_tool_json(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace

namespace relay {
const HandToolSpec* operation(std::string_view name) {
  for (const HandToolSpec& row : hand_tool_table()) {
    if (row.name == name) {
      return &row;
    }
  }
  return nullptr;
}
}  // namespace relay

std::vector<Capability> required_capabilities(std::string_view name) {
  const HandToolSpec* row = relay::operation(name);
  if (row == nullptr) {
    return {};
  }
  return {row->capabilities.begin(), row->capabilities.end()};
}

bool is_browser(std::string_view name) {
  return has_capability(name, {Capability::BrowserObserve, Capability::BrowserOperate});
}
bool is_desktop(std::string_view name) {
  return has_capability(name, {Capability::DesktopObserve, Capability::DesktopOperate});
}
bool is_http(std::string_view name) {
  return has_capability(name, {Capability::Network});
}
bool is_extension(std::string_view name) {
  return has_capability(name, {Capability::Extension});
}

bool is_mutating(std::string_view name) {
  const HandToolSpec* row = relay::operation(name);
  if (row == nullptr) {
    return false;
  }
  return std::any_of(row->capabilities.begin(), row->capabilities.end(), [](Capability c) {
    return c != Capability::FileRead && c != Capability::BrowserObserve &&
           c != Capability::DesktopObserve;
  });
}

FileTool file_tool(std::string_view name) {
  const HandToolSpec* row = relay::operation(name);
  return row == nullptr ? FileTool::None : row->file_tool;
}

bool needs_explicit_file_grant(std::string_view name) {
  switch (file_tool(name)) {
    case FileTool::FileWatch:
    case FileTool::ReadBytes:
    case FileTool::ReadPdf:
    case FileTool::ReadDocument:
    case FileTool::WriteBytes:
    case FileTool::ApplyPatch:
    case FileTool::Mkdir:
    case FileTool::Copy:
    case FileTool::MovePath:
    case FileTool::Remove:
    case FileTool::ReadNotebook:
    case FileTool::InsertNotebookCell:
    case FileTool::ReplaceNotebookCell:
    case FileTool::DeleteNotebookCell:
      return true;
    case FileTool::StatPath:
    case FileTool::SearchFiles:
    case FileTool::ReadImage:
    case FileTool::None:
      return false;
  }
  return false;
}

std::optional<std::string_view> legacy_capability(std::string_view name) {
  const HandToolSpec* row = relay::operation(name);
  if (row == nullptr) {
    return std::nullopt;
  }
  return row->family;
}

std::string binding_command_owner(std::string_view binding, std::string_view run) {
  std::string owner;
  owner.reserve(kLeasePrefix.size() + binding.size() + 1 + kRunPrefix.size() + run.size());
  owner.append(kLeasePrefix).append(binding).append("\n").append(kRunPrefix).append(run);
  return owner;
}

bool command_belongs_to_binding(std::string_view owner, std::string_view binding) {
  if (owner == binding) {
    return true;
  }
  // The full binding id must be followed by the line feed and "run:", so a binding whose id is
  // a prefix of another never matches the other's runs.
  std::string prefix;
  prefix.append(kLeasePrefix).append(binding).append("\n").append(kRunPrefix);
  return owner.starts_with(prefix);
}

Json catalog_query() {
  return Json{{std::string(kCatalogQueryKey), true}};
}

ToolDefinition::ToolDefinition() : input_schema(std::make_unique<Json>()) {}
ToolDefinition::ToolDefinition(const ToolDefinition& other)
    : name(other.name),
      description(other.description),
      result_contract(other.result_contract),
      capabilities(other.capabilities),
      input_schema(std::make_unique<Json>(*other.input_schema)),
      policy(other.policy) {}
ToolDefinition::ToolDefinition(ToolDefinition&& other) noexcept
    : name(std::move(other.name)),
      description(std::move(other.description)),
      result_contract(std::move(other.result_contract)),
      capabilities(std::move(other.capabilities)),
      input_schema(std::exchange(other.input_schema, std::make_unique<Json>())),
      policy(other.policy) {}
ToolDefinition& ToolDefinition::operator=(const ToolDefinition& other) {
  if (this != &other) {
    ToolDefinition copy(other);
    *this = std::move(copy);
  }
  return *this;
}
ToolDefinition& ToolDefinition::operator=(ToolDefinition&& other) noexcept {
  name = std::move(other.name);
  description = std::move(other.description);
  result_contract = std::move(other.result_contract);
  capabilities = std::move(other.capabilities);
  std::swap(input_schema, other.input_schema);
  policy = other.policy;
  return *this;
}
ToolDefinition::~ToolDefinition() = default;

bool operator==(const ToolDefinition& a, const ToolDefinition& b) {
  return a.name == b.name && a.description == b.description &&
         a.result_contract == b.result_contract && a.capabilities == b.capabilities &&
         *a.input_schema == *b.input_schema && a.policy == b.policy;
}

Json Catalog::mcp_tools() const {
  Json out = Json::array();
  for (const ToolDefinition& tool : tools) {
    Json meta = Json::object();
    meta["capabilities"] = capability_names<Json>(tool.capabilities);
    meta["policy"] = name_of(tool.policy);
    meta["resultContract"] = tool.result_contract;
    out.push_back(Json{{"name", tool.name},
                       {"description", tool.description},
                       {"inputSchema", *tool.input_schema},
                       {"_meta", std::move(meta)}});
  }
  return out;
}

std::string to_json_text(const ToolDefinition& tool) {
  return dump_tool_json(write_tool(tool));
}

std::string to_json_text(const Catalog& catalog) {
  OrderedJson tools = OrderedJson::array();
  for (const ToolDefinition& tool : catalog.tools) {
    tools.push_back(write_tool(tool));
  }
  OrderedJson out = OrderedJson::object();
  out["tools"] = std::move(tools);
  return dump_tool_json(out);
}

ReadResult<ToolDefinition> read_tool_definition(const Json& value) {
  return reader::read_record_value<ToolDefinition>(value);
}

ReadResult<Catalog> read_catalog(const Json& value) {
  return reader::read_record_value<Catalog>(value);
}

}  // namespace orrery_protocol::hand

namespace workflow_protocol::codec {
namespace {

// The argument schema: any JSON value, null included.
Status read_input_schema(Source& in, void* record) {
  return read_tree_refusing_repeats(
      in, *static_cast<orrery_protocol::hand::ToolDefinition*>(record)->input_schema);
}

void write_input_schema(JsonOut& out, std::string_view key, const void* record) {
  out.key(key);
  out.json(*static_cast<const orrery_protocol::hand::ToolDefinition*>(record)->input_schema);
}

}  // namespace

// Unknown keys are skipped.
const RecordOps& RecordTraits<orrery_protocol::hand::ToolDefinition>::ops() {
  using T = orrery_protocol::hand::ToolDefinition;
  static constexpr FieldOps kFields[] = {
      field<&T::name>("name"),
      field<&T::description>("description"),
      FieldOps{"inputSchema", Presence::Required, &read_input_schema, &write_input_schema},
      field<&T::result_contract>("resultContract"),
      field<&T::capabilities>("capabilities"),
      field<&T::policy>("policy"),
  };
  static const RecordOps kOps = record_ops("ToolDefinition", kFields);
  return kOps;
}

const RecordOps& RecordTraits<orrery_protocol::hand::Catalog>::ops() {
  static constexpr FieldOps kFields[] = {field<&orrery_protocol::hand::Catalog::tools>("tools")};
  static const RecordOps kOps = record_ops("Catalog", kFields);
  return kOps;
}

}  // namespace workflow_protocol::codec
