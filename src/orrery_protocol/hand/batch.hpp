#pragma once
// The two shared pieces of the Dezi batch tool: the JSON Schema of its `steps` argument and the
// strict reader that turns a batch call's arguments into validated steps before anything runs.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orrery_protocol/wire/json_value.hpp"

namespace orrery_protocol::hand::batch {

inline constexpr std::size_t kMaxSteps = 50;
inline constexpr std::uint64_t kMaxStepWaitMs = 10000;
inline constexpr std::uint64_t kMaxTotalWaitMs = 60000;

inline constexpr std::string_view kStepsDescription =
    "Ordered steps run on the Dezi one after another. Each step is one Dezi tool call, authorized "
    "exactly as if it were called alone; a step cannot be hand_batch. In args, ${steps[N].key} "
    "stands for a key of step N's result (N counts from 0 and must be an earlier step that "
    "succeeded).";
inline constexpr std::string_view kToolDescription =
    "A Dezi tool name, e.g. read_file or browser_act";
inline constexpr std::string_view kArgsDescription = "That tool's arguments";
inline constexpr std::string_view kWaitDescription =
    "Wait this long before the step starts (all waits together at most 60000 ms)";

// Why a batch was refused before anything ran.
enum class BatchErrorCode : std::uint8_t { BatchInvalid, BatchNested, ToolUnknown };

// "batch_invalid", "batch_nested", "tool_unknown".
[[nodiscard]] std::string_view batch_error_code_text(BatchErrorCode code);

// A refused batch: the code and its message.
struct BatchError {
  BatchErrorCode code = BatchErrorCode::BatchInvalid;
  std::string message;

  [[nodiscard]] std::string_view code_text() const { return batch_error_code_text(code); }
  friend bool operator==(const BatchError&, const BatchError&) = default;
};

// Builds a batch error.
[[nodiscard]] BatchError make_batch_error(BatchErrorCode code, std::string message);

// One Dezi tool call of a batch.
struct Step {
  std::string tool;
  wire::JsonValue args;  // an object; empty when the step gave none
  std::uint64_t wait_ms = 0;
};

// The validated arguments of one batch call.
struct Batch {
  std::vector<Step> steps;
  bool continue_on_error = false;
};

// The JSON Schema of the `steps` argument (keys sorted).
[[nodiscard]] nlohmann::json steps_schema();

// Reads the arguments of a batch call; the first failure ends the reading.
[[nodiscard]] std::expected<Batch, BatchError> parse(const nlohmann::json& arguments);

}  // namespace orrery_protocol::hand::batch
