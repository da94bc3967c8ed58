#include "orrery_client/worker/api_wire.hpp"

#include <nlohmann/json.hpp>

#include "base/js/string.hpp"

namespace orrery_client::worker::api_wire {

namespace {

using nlohmann::json;

bool truthy(const json& value) {
  if (value.is_null() || value.is_discarded()) {
    return false;
  }
  if (value.is_boolean()) {
    return value.get<bool>();
  }
  if (value.is_number()) {
    const double number = value.get<double>();
    return number == number && number != 0;
  }
  if (value.is_string()) {
    return !value.get_ref<const std::string&>().empty();
  }
  return true;
}

}  // namespace

WireOptions WireOptions::from_packet(const json& packet) {
  WireOptions options;
  const json::json_pointer base("/executionOptions");
  if (!packet.is_object() || !packet.contains(base) || !packet.at(base).is_object()) {
    return options;
  }
  const json& execution = packet.at(base);
  if (auto tokens = execution.find("maxCompletionTokens");
      tokens != execution.end() && tokens->is_number() && tokens->get<double>() > 0) {
    options.max_completion_tokens = tokens->get<double>();
  }
  if (auto thinking = execution.find("thinking");
      thinking != execution.end() && truthy(*thinking)) {
    options.thinking_json = thinking->dump();
  }
  if (auto effort = execution.find("effort"); effort != execution.end() && truthy(*effort)) {
    options.effort_json = effort->dump();
  }
  return options;
}

std::expected<WireBody, std::string> request_fields(std::string_view /*family*/,
                                                    std::string_view /*model*/,
                                                    const WireOptions& options) {
  // The family-specific body members belong to the API lane; here the options pass through.
  WireBody body;
  json fields = json::object();
  if (options.thinking_json) {
    body.thinking = base::js::js_string(json::parse(*options.thinking_json));
  }
  if (options.effort_json) {
    body.effort = base::js::js_string(json::parse(*options.effort_json));
  }
  if (options.max_completion_tokens) {
    fields["max_completion_tokens"] = *options.max_completion_tokens;
  }
  body.fields_json = fields.dump();
  return body;
}

}  // namespace orrery_client::worker::api_wire
