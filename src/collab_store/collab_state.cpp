#include "collab_store/collab_state.hpp"

#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"

namespace collab_store {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A reader failure carried out of the nested readers; caught in parse_collab_state only.
struct ReadFailure {
  std::string message;
};

std::string_view kind_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::number_float:
      return "floating point";
    default:
      return "integer";
  }
}

[[noreturn]] void wrong_type(const json& value, std::string_view expected) {
  throw ReadFailure{fmt::format("invalid type: {}, expected {}", kind_name(value), expected)};
}

// The members of one record: required and optional lookups by key.
class Fields {
public:
  Fields(const json& object, std::string_view record) : object_(object) {
    if (!object.is_object()) {
      wrong_type(object, record);
    }
  }

  [[nodiscard]] const json* find(std::string_view key) const {
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  [[nodiscard]] const json& need(std::string_view key) const {
    const json* value = find(key);
    if (value == nullptr) {
      throw ReadFailure{fmt::format("missing field `{}`", key)};
    }
    return *value;
  }

  [[nodiscard]] std::string text(std::string_view key) const { return as_text(need(key)); }

  [[nodiscard]] std::int64_t integer(std::string_view key) const { return as_integer(need(key)); }

  [[nodiscard]] bool boolean(std::string_view key) const {
    const json& value = need(key);
    if (!value.is_boolean()) {
      wrong_type(value, "a boolean");
    }
    return value.get<bool>();
  }

  static std::string as_text(const json& value) {
    if (!value.is_string()) {
      wrong_type(value, "a string");
    }
    return value.get<std::string>();
  }

  static std::int64_t as_integer(const json& value) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) {
        throw ReadFailure{fmt::format("invalid value: integer `{}`, expected i64", u)};
      }
      return static_cast<std::int64_t>(u);
    }
    if (!value.is_number_integer()) {
      wrong_type(value, "i64");
    }
    return value.get<std::int64_t>();
  }

private:
  const json& object_;
};

template <class T, class Read>
std::vector<T> read_list(const json* value, Read read) {
  std::vector<T> out;
  if (value == nullptr) {
    return out;
  }
  if (!value->is_array()) {
    wrong_type(*value, "a sequence");
  }
  out.reserve(value->size());
  for (const json& item : *value) {
    out.push_back(read(item));
  }
  return out;
}

StoredLease read_lease(const json& value) {
  const Fields f(value, "struct StoredLease");
  StoredLease lease;
  lease.lease_id = f.text("lease_id");
  lease.role = f.text("role");
  lease.hand_device_id = f.text("hand_device_id");
  lease.workspace_root = f.text("workspace_root");
  const json& caps = f.need("capabilities");
  lease.capabilities = read_list<std::string>(&caps, Fields::as_text);
  if (const json* auth = f.find("authorization"); auth != nullptr) {
    lease.authorization = *auth;
  }
  lease.epoch = f.integer("epoch");
  lease.state = f.text("state");
  lease.secret_ref = f.text("secret_ref");
  lease.last_seq = f.integer("last_seq");
  if (const json* seq = f.find("last_hand_seq"); seq != nullptr) {
    lease.last_hand_seq = Fields::as_integer(*seq);
  }
  lease.tenant_id = f.text("tenant_id");
  lease.base_url = f.text("base_url");
  return lease;
}

StoredReceipt read_receipt(const json& value) {
  const Fields f(value, "struct StoredReceipt");
  StoredReceipt receipt;
  receipt.call_id = f.text("call_id");
  receipt.lease_id = f.text("lease_id");
  receipt.tool = f.text("tool");
  receipt.ok = f.boolean("ok");
  if (const json* result = f.find("result"); result != nullptr) {
    receipt.result = *result;
  }
  if (const json* code = f.find("error_code"); code != nullptr && !code->is_null()) {
    receipt.error_code = Fields::as_text(*code);
  }
  receipt.receipt = f.need("receipt");
  receipt.outcome = f.text("outcome");
  return receipt;
}

PendingCall read_pending(const json& value) {
  const Fields f(value, "struct PendingCall");
  return PendingCall{.call_id = f.text("call_id"),
                     .lease_id = f.text("lease_id"),
                     .seq = f.integer("seq"),
                     .tool = f.text("tool"),
                     .deposited = f.boolean("deposited")};
}

UnconfirmedReturn read_unconfirmed(const json& value) {
  const Fields f(value, "struct UnconfirmedReturn");
  UnconfirmedReturn ret;
  ret.lease_id = f.text("lease_id");
  ret.call_id = f.text("call_id");
  ret.envelope = f.need("envelope");
  ret.workspace_root = f.text("workspace_root");
  return ret;
}

CollabState read_state(const json& value) {
  const Fields f(value, "struct CollabState");
  CollabState state;
  state.leases = read_list<StoredLease>(f.find("leases"), read_lease);
  state.receipts = read_list<StoredReceipt>(f.find("receipts"), read_receipt);
  state.pending = read_list<PendingCall>(f.find("pending"), read_pending);
  state.unconfirmed = read_list<UnconfirmedReturn>(f.find("unconfirmed"), read_unconfirmed);
  if (const json* error = f.find("last_error"); error != nullptr && !error->is_null()) {
    const Fields e(*error, "struct ErrorView");
    state.last_error = ErrorView{.code = e.text("code"), .message = e.text("message")};
  }
  if (const json* conn = f.find("connection_state"); conn != nullptr) {
    state.connection_state = Fields::as_text(*conn);
  }
  return state;
}

// A path as JSON text; refused when it is not valid UTF-8.
std::string path_text(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!base::js::is_valid_utf8(text)) {
    throw ReadFailure{std::string(kPathNotUtf8)};
  }
  return text;
}

ordered_json any_value(const orrery_protocol::wire::JsonValue& value) {
  return ordered_json(*value);
}

ordered_json lease_json(const StoredLease& lease) {
  ordered_json out = ordered_json::object();
  out["lease_id"] = lease.lease_id;
  out["role"] = lease.role;
  out["hand_device_id"] = lease.hand_device_id;
  out["workspace_root"] = path_text(lease.workspace_root);
  out["capabilities"] = lease.capabilities;
  if (lease.authorization) {
    out["authorization"] = any_value(*lease.authorization);
  }
  out["epoch"] = lease.epoch;
  out["state"] = lease.state;
  out["secret_ref"] = lease.secret_ref;
  out["last_seq"] = lease.last_seq;
  out["last_hand_seq"] = lease.last_hand_seq;
  out["tenant_id"] = lease.tenant_id;
  out["base_url"] = lease.base_url;
  return out;
}

ordered_json receipt_json(const StoredReceipt& receipt) {
  ordered_json out = ordered_json::object();
  out["call_id"] = receipt.call_id;
  out["lease_id"] = receipt.lease_id;
  out["tool"] = receipt.tool;
  out["ok"] = receipt.ok;
  out["result"] = any_value(receipt.result);
  out["error_code"] = receipt.error_code ? ordered_json(*receipt.error_code) : ordered_json();
  out["receipt"] = any_value(receipt.receipt);
  out["outcome"] = receipt.outcome;
  return out;
}

ordered_json state_json(const CollabState& state) {
  ordered_json out = ordered_json::object();
  out["leases"] = ordered_json::array();
  for (const auto& lease : state.leases) {
    out["leases"].push_back(lease_json(lease));
  }
  out["receipts"] = ordered_json::array();
  for (const auto& receipt : state.receipts) {
    out["receipts"].push_back(receipt_json(receipt));
  }
  out["pending"] = ordered_json::array();
  for (const auto& call : state.pending) {
    out["pending"].push_back(ordered_json{{"call_id", call.call_id},
                                          {"lease_id", call.lease_id},
                                          {"seq", call.seq},
                                          {"tool", call.tool},
                                          {"deposited", call.deposited}});
  }
  out["unconfirmed"] = ordered_json::array();
  for (const auto& ret : state.unconfirmed) {
    ordered_json item = ordered_json::object();
    item["lease_id"] = ret.lease_id;
    item["call_id"] = ret.call_id;
    item["envelope"] = any_value(ret.envelope);
    item["workspace_root"] = path_text(ret.workspace_root);
    out["unconfirmed"].push_back(std::move(item));
  }
  out["last_error"] = state.last_error ? ordered_json{{"code", state.last_error->code},
                                                      {"message", state.last_error->message}}
                                       : ordered_json();
  out["connection_state"] = state.connection_state;
  return out;
}

}  // namespace

bool StoredLease::has_role(std::string_view wanted) const {
  if (role == wanted || role == kRoleBoth) {
    return true;
  }
  std::string_view rest = role;
  while (true) {
    const auto plus = rest.find('+');
    if (rest.substr(0, plus) == wanted) {
      return true;
    }
    if (plus == std::string_view::npos) {
      return false;
    }
    rest.remove_prefix(plus + 1);
  }
}

void StoredLease::add_role(std::string_view wanted) {
  if (has_role(wanted)) {
    return;
  }
  role = role.empty() ? std::string(wanted) : std::string(kRoleBoth);
}

std::expected<CollabState, std::string> parse_collab_state(std::string_view text) {
  // The JSON library keeps the last of repeated keys; the callback sees every key first and
  // records the first repetition in any object.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      open_objects.pop_back();
    } else if (event == json::parse_event_t::key && !open_objects.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!open_objects.back().insert(key).second && !duplicate) {
        duplicate = key;
      }
    }
    return true;
  };
  json document;
  try {
    document = json::parse(text, watch);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (duplicate) {
    return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
  }
  try {
    return read_state(document);
  } catch (const ReadFailure& e) {
    return std::unexpected(e.message);
  }
}

std::expected<std::string, std::string> write_collab_state(const CollabState& state) {
  try {
    return state_json(state).dump(2, ' ', false, ordered_json::error_handler_t::replace);
  } catch (const ReadFailure& e) {
    return std::unexpected(e.message);
  }
}

}  // namespace collab_store
