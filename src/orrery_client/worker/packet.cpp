#include "orrery_client/worker/packet.hpp"

#include <nlohmann/json.hpp>

#include "base/js/string.hpp"

namespace orrery_client::worker::packet {

namespace {

using nlohmann::json;

const json* at(const json& value, const char* pointer) {
  const json::json_pointer path(pointer);
  if (!value.is_object() || !value.contains(path)) {
    return nullptr;
  }
  return &value.at(path);
}

bool truthy(const json* value) {
  if (value == nullptr || value->is_null()) {
    return false;
  }
  if (value->is_boolean()) {
    return value->get<bool>();
  }
  if (value->is_number()) {
    const double number = value->get<double>();
    return number == number && number != 0;
  }
  if (value->is_string()) {
    return !value->get_ref<const std::string&>().empty();
  }
  return true;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> packet_model(const json& packet,
                                                                    bool strict) {
  const json* chosen = at(packet, "/executionOptions/model");
  if (!strict) {
    if (const json* bound = at(packet, "/scope/adaptiveDagWorker/resourceBinding/model");
        truthy(bound)) {
      chosen = bound;
    }
  }
  if (!truthy(chosen)) {
    return std::optional<std::string>();
  }
  if (!chosen->is_string()) {
    return std::unexpected(std::string(kModelNotString));
  }
  if (!strict) {
    return std::optional<std::string>(chosen->get<std::string>());
  }
  std::string trimmed{base::js::js_trim(chosen->get_ref<const std::string&>())};
  if (trimmed.empty()) {
    return std::unexpected(std::string(kBlankApiModel));
  }
  return std::optional<std::string>(std::move(trimmed));
}

}  // namespace orrery_client::worker::packet
