#include "orrery_protocol/hand/batch.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery_protocol/hand/tools.hpp"

namespace orrery_protocol::hand::batch {
namespace {

using nlohmann::json;

std::unexpected<BatchError> invalid(std::string message) {
  return std::unexpected(make_batch_error(BatchErrorCode::BatchInvalid, std::move(message)));
}

// A wait given as a non-negative JSON integer no larger than the step limit.
bool valid_wait(const json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <= kMaxStepWaitMs;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v >= 0 && static_cast<std::uint64_t>(v) <= kMaxStepWaitMs;
  }
  return false;
}

std::expected<Step, BatchError> parse_step(const json& value, std::size_t n) {
  if (!value.is_object()) {
    return invalid(fmt::format("hand_batch step {} must be an object", n));
  }
  for (const auto& [key, member] : value.items()) {
    if (key != "tool" && key != "args" && key != "waitMs") {
      return invalid(fmt::format("hand_batch step {} does not accept {}", n, key));
    }
  }
  const auto tool = value.find("tool");
  if (tool == value.end() || !tool->is_string()) {
    return invalid(fmt::format("hand_batch step {} needs a tool name", n));
  }
  Step step;
  step.tool = tool->get<std::string>();
  if (step.tool == kHandBatchTool) {
    return std::unexpected(make_batch_error(
        BatchErrorCode::BatchNested,
        fmt::format("hand_batch step {} is itself a batch; batches do not nest", n)));
  }
  if (relay::operation(step.tool) == nullptr) {
    return std::unexpected(make_batch_error(
        BatchErrorCode::ToolUnknown,
        fmt::format("hand_batch step {}: tool \"{}\" is not in the signed Derod/Dezi contract", n,
                    step.tool)));
  }
  const auto args = value.find("args");
  if (args == value.end() || args->is_null()) {
    step.args = json::object();
  } else if (args->is_object()) {
    step.args = *args;
  } else {
    return invalid(fmt::format("hand_batch step {} args must be an object", n));
  }
  const auto wait = value.find("waitMs");
  if (wait != value.end() && !wait->is_null()) {
    if (!valid_wait(*wait)) {
      return invalid(fmt::format("hand_batch step {} waitMs must be an integer from 0 to {}", n,
                                 kMaxStepWaitMs));
    }
    step.wait_ms = wait->get<std::uint64_t>();
  }
  return step;
}

}  // namespace

std::string_view batch_error_code_text(BatchErrorCode code) {
  switch (code) {
    case BatchErrorCode::BatchInvalid:
      return "batch_invalid";
    case BatchErrorCode::BatchNested:
      return "batch_nested";
    case BatchErrorCode::ToolUnknown:
      return "tool_unknown";
  }
  return "batch_invalid";
}

BatchError make_batch_error(BatchErrorCode code, std::string message) {
  return BatchError{code, std::move(message)};
}

json steps_schema() {
  return json{
      {"type", "array"},
      {"minItems", 1},
      {"maxItems", kMaxSteps},
      {"description", kStepsDescription},
      {"items",
       {{"type", "object"},
        {"additionalProperties", false},
        {"required", {"tool"}},
        {"properties",
         {{"tool", {{"type", "string"}, {"description", kToolDescription}}},
          {"args", {{"type", "object"}, {"description", kArgsDescription}}},
          {"waitMs",
           {{"type", "integer"},
            {"minimum", 0},
            {"maximum", kMaxStepWaitMs},
            {"description", kWaitDescription}}}}}}},
  };
}

std::expected<Batch, BatchError> parse(const nlohmann::json& arguments) {
  if (!arguments.is_object()) {
    return invalid("hand_batch arguments must be an object");
  }
  for (const auto& [key, value] : arguments.items()) {
    if (key != "continueOnError" && key != "steps") {
      return invalid(fmt::format("hand_batch does not accept {}", key));
    }
  }
  Batch batch;
  if (const auto flag = arguments.find("continueOnError");
      flag != arguments.end() && !flag->is_null()) {
    if (!flag->is_boolean()) {
      return invalid("hand_batch continueOnError must be a boolean");
    }
    batch.continue_on_error = flag->get<bool>();
  }
  const auto steps = arguments.find("steps");
  if (steps == arguments.end() || !steps->is_array()) {
    return invalid("hand_batch steps must be an array of 1 to 50 steps");
  }
  if (steps->empty() || steps->size() > kMaxSteps) {
    return invalid(
        fmt::format("hand_batch steps must hold 1 to {} steps (got {})", kMaxSteps, steps->size()));
  }
  std::uint64_t waited = 0;
  for (std::size_t n = 0; n < steps->size(); ++n) {
    auto step = parse_step((*steps)[n], n);
    if (!step) {
      return std::unexpected(std::move(step.error()));
    }
    waited += step->wait_ms;
    if (waited > kMaxTotalWaitMs) {
      return invalid(fmt::format("hand_batch waits add up to more than {} ms", kMaxTotalWaitMs));
    }
    batch.steps.push_back(std::move(*step));
  }
  return batch;
}

}  // namespace orrery_protocol::hand::batch
