#include "local_runtime/config/ai_edit.hpp"

#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "local_runtime/config/ai.hpp"
#include "local_runtime/config/status.hpp"

namespace local_runtime::config {
namespace {

using Json = nlohmann::json;

std::string trimmed(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) {
    return {};
  }
  return std::string(base::js::trim_unicode(it->get_ref<const std::string&>()));
}

std::string endpoint_of(const Json& connection) {
  const auto name = connection.contains("endpoint") ? "endpoint" : "base_url";
  return trimmed(connection, name);
}

bool key_wire(std::string_view wire) {
  return wire == "api" || wire == "chat_completions" || wire == kRetiredWire || wire.empty();
}

bool masked(const Json& value) {
  if (!value.is_string()) {
    return false;
  }
  const auto text = base::js::trim_unicode(value.get_ref<const std::string&>());
  return text.empty() || text == kSecretMask;
}

bool null_or_blank(const Json& value) {
  return value.is_null() ||
         (value.is_string() && base::js::trim_unicode(value.get_ref<const std::string&>()).empty());
}

// The edit's connection completed with the secrets of the stored one where that is safe.
Json merge_connection(Json edit, const Json& stored) {
  const std::string edit_wire = trimmed(edit, "wire");
  const bool same_target = edit_wire == trimmed(stored, "wire") && key_wire(edit_wire) &&
                           trimmed(edit, "provider") == trimmed(stored, "provider") &&
                           endpoint_of(edit) == endpoint_of(stored);
  const bool native_edit = native_wire(edit_wire);
  const bool reference_edit = !trimmed(edit, "credential_ref").empty();
  if (native_edit) {
    edit.erase("api_key");
  }
  for (const auto& [name, stored_value] : stored.items()) {
    if (!is_secret_field(name)) {
      continue;
    }
    const auto sent = edit.find(name);
    if (name == "api_key") {
      if (native_edit) {
        continue;
      }
      if (sent != edit.end()) {
        if (masked(*sent) && same_target && !reference_edit) {
          *sent = stored_value;
        } else if (reference_edit) {
          edit.erase(name);
        }
      } else if (same_target && !reference_edit && !null_or_blank(stored_value)) {
        edit[name] = stored_value;
      }
      continue;
    }
    if (sent != edit.end()) {
      if (masked(*sent)) {
        *sent = stored_value;
      }
    } else if (!null_or_blank(stored_value)) {
      edit[name] = stored_value;
    }
  }
  return edit;
}

}  // namespace

bool is_ai_connections_only_edit(const Json& edit) {
  return edit.is_object() && !edit.empty() && edit.size() == 1 && edit.contains("connections");
}

std::expected<Json, RuntimeError> merge_ai_connections_edit(const Json* stored, const Json& edit) {
  if (!edit.is_object()) {
    return std::unexpected(config_error(std::string(kEditNotObject)));
  }
  const auto connections = edit.find("connections");
  if (connections == edit.end()) {
    return std::unexpected(config_error(std::string(kEditNoConnections)));
  }
  Json base = Json::object();
  if (stored != nullptr && stored->is_object()) {
    base = *stored;
  } else if (stored != nullptr && !stored->is_null()) {
    return std::unexpected(
        config_error(fmt::format(kEditBaseNotObjectFormat, quoted_value(*stored))));
  }
  if (!connections->is_array()) {
    return std::unexpected(config_error(std::string(kAiConnectionsNotArray)));
  }
  std::map<std::string, const Json*> index;
  if (const auto list = base.find("connections"); list != base.end() && list->is_array()) {
    for (const auto& connection : *list) {
      if (const auto id = connection.find("id");
          connection.is_object() && id != connection.end() && id->is_string()) {
        index[id->get<std::string>()] = &connection;  // a later duplicate wins
      }
    }
  }
  Json merged = Json::array();
  for (const auto& element : *connections) {
    const Json* counterpart = nullptr;
    if (element.is_object()) {
      if (const auto id = element.find("id"); id != element.end() && id->is_string()) {
        if (const auto found = index.find(id->get<std::string>()); found != index.end()) {
          counterpart = found->second;
        }
      }
    }
    merged.push_back(counterpart != nullptr && counterpart->is_object()
                         ? merge_connection(element, *counterpart)
                         : element);
  }
  base["connections"] = std::move(merged);
  if (auto parsed = parse_ai_config(&base); !parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  return base;
}

std::expected<void, RuntimeError> validate_ai_edit(const Json* current, const Json* next) {
  if (next == nullptr || next->is_null() || !next->is_object()) {
    return {};
  }
  const auto list = next->find("connections");
  if (list == next->end() || !list->is_array() || list->empty()) {
    return {};
  }
  const Json* existing = nullptr;
  if (current != nullptr && current->is_object()) {
    if (const auto it = current->find("connections"); it != current->end() && it->is_array()) {
      existing = &*it;
    }
  }
  for (const auto& element : *list) {
    if (!element.is_object() || trimmed(element, "wire") != kRetiredWire) {
      continue;
    }
    bool kept = false;
    if (existing != nullptr) {
      for (const auto& old : *existing) {
        kept = kept || old == element;
      }
    }
    if (!kept) {
      return std::unexpected(config_error(std::string(kAiRetiredText)));
    }
  }
  return {};
}

std::optional<Json> redact_ai_value(const Json* section) {
  if (section == nullptr || section->is_null()) {
    return std::nullopt;
  }
  return redact_secret_fields(*section);
}

}  // namespace local_runtime::config
