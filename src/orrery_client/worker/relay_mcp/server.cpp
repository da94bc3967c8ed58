#include "orrery_client/worker/relay_mcp/server.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/string.hpp"
#include "base/js/json.hpp"
#include "base/js/utf8.hpp"
#include "base/v8json.hpp"
#include "orrery_client/worker/relay_mcp/runtime_file.hpp"
#include "orrery_protocol/hand/authorization.hpp"

namespace orrery_client::worker::relay_mcp {
namespace {

namespace js = base::js;
namespace hand = orrery_protocol::hand;
using js::JsArray;
using js::JsObject;

bool is_string(const base::js::JsValue* value, std::string_view expected) {
  const std::string* s = value ? value->get_if<std::string>() : nullptr;
  return s != nullptr && *s == expected;
}

bool has_member(const base::js::JsValue& value, std::string_view key) {
  const JsObject* o = value.get_if<JsObject>();
  return o != nullptr && o->get(key) != nullptr;
}

// A workspace scope list that is exactly one "**": an array of one item, or an array-like
// object of length 1 with member "0".
bool single_double_star(const base::js::JsValue* list) {
  if (list == nullptr) {
    return false;
  }
  const base::js::JsValue* item = nullptr;
  if (const JsArray* a = list->get_if<JsArray>(); a != nullptr && a->size() == 1) {
    item = &(*a)[0];
  } else if (const base::js::JsValue* length = list->prop("length");
             length != nullptr && length->is<double>() && *length->get_if<double>() == 1) {
    item = list->prop("0");
  }
  return is_string(item, "**");
}

bool full_scope(const base::js::JsValue* scope) {
  if (scope == nullptr) {
    return false;
  }
  const base::js::JsValue* deny = scope->prop("deny");
  const JsArray* deny_list = deny ? deny->get_if<JsArray>() : nullptr;
  return single_double_star(scope->prop("read")) && single_double_star(scope->prop("write")) &&
         deny_list != nullptr && deny_list->empty();
}

bool non_empty_list(const base::js::JsValue* scope, std::string_view key) {
  const base::js::JsValue* list = scope ? scope->prop(key) : nullptr;
  const JsArray* a = list ? list->get_if<JsArray>() : nullptr;
  return a != nullptr && !a->empty();
}

// Whether the context's `capabilities` grants the lease capability word ("write" grants "read"
// too). Items are read as JavaScript strings, or only string items count when `strings_only`.
bool granted(const base::js::JsValue& context, std::string_view word, bool strings_only = false) {
  const base::js::JsValue* caps = context.prop(kContextCapabilities);
  const JsArray* list = caps ? caps->get_if<JsArray>() : nullptr;
  if (list == nullptr) {
    return false;
  }
  for (const base::js::JsValue& item : *list) {
    if (strings_only && !item.is<std::string>()) {
      continue;
    }
    const std::string text = item.to_js_string();
    if (text == word || (word == hand::kFamilyRead && text == hand::kFamilyWrite)) {
      return true;
    }
  }
  return false;
}

bool has_capability(const hand::HandToolSpec& row, hand::Capability cap) {
  return std::find(row.capabilities.begin(), row.capabilities.end(), cap) != row.capabilities.end();
}

// What a scoped tool does to the workspace: "read", "list" or "write" (with `also_reads`).
std::optional<std::string_view> scope_operation(const hand::HandToolSpec& row, bool& also_reads) {
  also_reads = false;
  if (hand::needs_explicit_file_grant(row.name)) {
    if (has_capability(row, hand::Capability::FileWrite)) {
      also_reads = has_capability(row, hand::Capability::FileRead);
      return "write";
    }
    return "read";
  }
  if (row.name == "list_dir") {
    return "list";
  }
  if (row.name == "read_file" || row.name == "stat_path" || row.name == "read_image") {
    return "read";
  }
  if (row.name == "write_file") {
    return "write";
  }
  if (row.name == "replace_text") {
    also_reads = true;
    return "write";
  }
  return std::nullopt;
}

// Whether the context alone offers the row (the relay-offered tools under the lease and
// instruction scopes).
bool offered_from_context(const base::js::JsValue& context, const hand::HandToolSpec& row) {
  if (!row.relay_offered || !granted(context, row.family)) {
    return false;
  }
  const base::js::JsValue* lease = context.prop(kContextWorkspaceScope);
  const base::js::JsValue* instruction = context.prop(kContextInstructionScope);
  const bool scoped = instruction != nullptr && instruction->truthy();
  const bool full = scoped ? full_scope(instruction) && full_scope(lease) : full_scope(lease);
  if (row.name == "exec_control") {
    return false;
  }
  if (row.name == "exec" && !(lease != nullptr && lease->truthy() && full)) {
    return false;
  }
  if (scoped) {
    if (row.needs_unscoped || row.name == "search_files") {
      return false;
    }
    bool also_reads = false;
    if (auto op = scope_operation(row, also_reads)) {
      const bool listed = non_empty_list(instruction, *op == "write" ? "write" : "read");
      if (!listed || (also_reads && !non_empty_list(instruction, "read"))) {
        return false;
      }
    }
  }
  return true;
}

// The text of the state document: members in order, then one line feed. A message cut inside
// a surrogate pair ends in the escaped high surrogate, as JSON.stringify writes it.
std::string blocked_document(const std::optional<base::js::JsValue>& code, std::string_view text) {
  std::string out = "{\"status\":";
  js::write_string(out, kBlockedLocalStateCode);
  if (code) {
    out += ",\"code\":";
    js::write_value(out, *code);
  }
  out += ",\"message\":";
  std::string cut = base::js::js_slice_utf16(text, kBlockedMessageUnits);
  std::string lone_high;
  if (js::utf16_length(text) > kBlockedMessageUnits) {
    // Find the character that straddles the cut, if any.
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
      const js::Utf8Char ch = js::decode_utf8(text, pos);
      const std::size_t width = ch.code_point > 0xFFFF ? 2 : 1;
      if (units + width > kBlockedMessageUnits) {
        if (width == 2 && units + 1 == kBlockedMessageUnits) {
          const char32_t high = 0xD800 + ((ch.code_point - 0x10000) >> 10);
          lone_high = fmt::format("\\u{:04x}", static_cast<unsigned>(high));
          cut = std::string(text.substr(0, pos));
        }
        break;
      }
      units += width;
      pos += ch.length;
    }
  }
  js::write_string(out, cut);
  if (!lone_high.empty()) {
    out.insert(out.size() - 1, lone_high);
  }
  out += "}\n";
  return out;
}

}  // namespace

Latch Latch::fresh() {
  return Latch(false);
}

Latch Latch::settled() {
  return Latch(true);
}

Server::Server(base::js::JsValue context,
               std::string state_file,
               std::shared_ptr<RelayServices> services)
    : context_(std::move(context)),
      state_file_(std::move(state_file)),
      services_(std::move(services)) {
  const base::js::JsValue* scope = context_.prop(kContextInstructionScope);
  instruction_scoped_ =
      scope != nullptr && scope->truthy() && !has_member(context_, kContextAuthorization);
}

std::expected<base::js::JsValue, Failure> Server::runtime_state() const {
  auto unreadable = [](const Failure& f) {
    if (f.unsupported_reason) {
      return f;
    }
    return Failure::coded(kErrorName, kBlockedLocalStateCode,
                          fmt::format("{}{}", kStateUnreadablePrefix, f.message));
  };
  auto text = secure_read(state_file_, kSmallRuntimeFileLimit);
  if (!text) {
    return std::unexpected(unreadable(text.error()));
  }
  namespace v8 = base::v8json;
  v8::Parsed parsed = v8::json_parse(*text);
  if (auto* value = std::get_if<base::js::JsValue>(&parsed)) {
    return std::move(*value);
  }
  if (auto* unsupported = std::get_if<v8::Unsupported>(&parsed)) {
    return std::unexpected(Failure::unsupported(unsupported->reason));
  }
  Failure syntax;
  syntax.name = "SyntaxError";
  syntax.message = std::get<v8::SyntaxError>(parsed).message;
  return std::unexpected(unreadable(syntax));
}

std::expected<void, Failure> Server::set_blocked(const Failure& failure) const {
  std::optional<base::js::JsValue> code = failure.code;
  std::string text = failure.text();
  if (failure.unsupported_reason) {
    code = base::js::JsValue(kJsOnlyCode);
    text = *failure.unsupported_reason;
  }
  return replace_private_file(state_file_, blocked_document(code, text));
}

void Server::browser_owner_args(std::string_view tool, base::js::JsValue& args) const {
  const bool owner_bound = hand::is_browser(tool) || hand::is_desktop(tool) ||
                           hand::is_http(tool) || hand::is_extension(tool) ||
                           tool == "file_watch" || tool == "search_files";
  JsObject* object = args.get_if<JsObject>();
  if (!owner_bound || object == nullptr) {
    return;
  }
  const base::js::JsValue* owner = context_.prop(kContextInstructionId);
  if (owner == nullptr) {
    owner = context_.prop(kContextTaskId);
  }
  object->set(kOwnerRunIdKey, owner != nullptr ? *owner : base::js::JsValue(""));
}

base::js::JsValue Server::lease_scope() const {
  const base::js::JsValue* scope = context_.prop(kContextWorkspaceScope);
  return scope != nullptr ? *scope : base::js::JsValue();
}

std::expected<base::js::JsValue, Failure> Server::exact_local_lease() const {
  auto loaded = services_->load_local_lease(context_.prop(kContextLeaseId));
  if (!loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  const std::optional<base::js::JsValue>& record = *loaded;
  const bool admitted = record && record->prop(kLeaseSecret) != nullptr &&
                        record->prop(kLeaseSecret)->truthy() &&
                        is_string(record->prop(kLeaseRole), kLeaseRoleBrain) &&
                        is_string(record->prop(kStatusKey), kLeaseStatusActive) &&
                        js::js_to_number(record->prop(kContextEpoch)) ==
                            js::js_to_number(context_.prop(kContextEpoch));
  if (!admitted) {
    return std::unexpected(
        Failure::coded(kErrorName, kBlockedLocalStateCode, std::string(kLeaseNotAdmitted)));
  }
  const bool context_has = has_member(context_, kContextAuthorization);
  const bool record_has = has_member(*record, kContextAuthorization);
  if (context_has != record_has) {
    return std::unexpected(
        Failure::coded(kErrorName, kAuthorizationCorruptCode, std::string(kAuthorizationChanged)));
  }
  if (record_has) {
    const std::string text = js::stringify(*record->prop(kContextAuthorization));
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) {
      return std::unexpected(Failure::coded(kErrorName, kAuthorizationInvalidCode,
                                            std::string(kAuthorizationUnreadable)));
    }
    auto permissions = hand::binding_permissions(document);
    if (!permissions) {
      return std::unexpected(
          Failure::coded(kErrorName, permissions.error().code_text(), permissions.error().message));
    }
  }
  return *record;
}

bool Server::offered_by_lease(const hand::HandToolSpec& row,
                              const hand::ToolDefinition& tool) const {
  if (has_member(context_, kContextAuthorization) || offered_from_context(context_, row)) {
    return true;
  }
  if (tool.policy == hand::Policy::Deny || !granted(context_, row.family, true)) {
    return false;
  }
  if (row.name == "exec" || row.name == "exec_control") {
    return !instruction_scoped_;
  }
  if (row.file_tool != hand::FileTool::None) {
    if (!instruction_scoped_) {
      return true;
    }
    const base::js::JsValue* scope = context_.prop(kContextInstructionScope);
    return std::all_of(row.capabilities.begin(), row.capabilities.end(), [&](hand::Capability c) {
      return non_empty_list(scope, c == hand::Capability::FileWrite ? "write" : "read");
    });
  }
  return hand::is_browser(row.name) || hand::is_desktop(row.name) || hand::is_http(row.name) ||
         hand::is_extension(row.name);
}

void Server::offer_catalog(const hand::Catalog& catalog) {
  std::vector<std::string> names;
  for (const hand::ToolDefinition& tool : catalog.tools) {
    const hand::HandToolSpec* row = hand::relay::operation(tool.name);
    if (row != nullptr && offered_by_lease(*row, tool)) {
      names.push_back(tool.name);
    }
  }
  std::lock_guard lock(catalog_mutex_);
  offered_ = std::move(names);
}

boost::asio::awaitable<std::expected<void, Failure>> Server::refresh_catalog() {
  if (auto source = services_->catalog_source()) {
    offer_catalog(*source);
    co_return std::expected<void, Failure>();
  }
  auto lease = exact_local_lease();
  if (!lease) {
    co_return std::unexpected(std::move(lease.error()));
  }
  Prepared query;
  query.args = js::from_document(hand::catalog_query());
  query.lease = std::move(*lease);
  query.tool = std::string(kListDirTool);
  auto answer = co_await services_->send(*this, query);
  query.own.release();
  if (!answer) {
    co_return std::unexpected(std::move(answer.error()));
  }
  nlohmann::json document = nlohmann::json::parse(js::stringify(*answer), nullptr, false);
  auto catalog = hand::read_catalog(document);
  if (!catalog) {
    co_return std::unexpected(
        Failure::coded(kErrorName, kCatalogInvalidCode, std::move(catalog.error().message)));
  }
  offer_catalog(*catalog);
  co_return std::expected<void, Failure>();
}

bool Server::offers(std::string_view tool) const {
  std::lock_guard lock(catalog_mutex_);
  return std::find(offered_.begin(), offered_.end(), tool) != offered_.end();
}

std::vector<std::string> Server::offered() const {
  std::lock_guard lock(catalog_mutex_);
  return offered_;
}

}  // namespace orrery_client::worker::relay_mcp
