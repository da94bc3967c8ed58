#pragma once
// The Worker Home's native step folder and the reader of step results: the daemon's side of
// the work it performs natively. Stateless.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"

namespace orrery_client::worker_daemon::steps {

// The step folder's name inside the Worker Home.
inline constexpr std::string_view kStepsFolder = ".native-steps";
// The refusal of every step in this build.
inline constexpr std::string_view kStepNotImplemented = "native Worker step {} is not implemented";

// What the daemon reads from a step result object.
struct StepOutcome {
  bool settled = false;
  bool found = false;
  std::optional<std::string> failure;
  std::optional<base::js::JsValue> failure_detail;
  bool recovered = false;
  bool transport_unknown = false;
  std::optional<base::js::JsValue> lifecycle;
  std::optional<std::string> error;
  std::optional<std::string> error_code;
};

// Makes "<home>/.native-steps" (and missing parents) with mode 0700, refuses anything but a
// real directory (a link is refused even to a directory) and narrows its mode to 0700; the
// path, or the error text. Blocks on file I/O.
[[nodiscard]] std::expected<std::string, std::string> steps_dir(std::string_view home);

// Reads the nine members independently; never fails.
[[nodiscard]] StepOutcome outcome_of(const base::js::JsValue& result);

// The refusal of a step: "native Worker step <kind> is not implemented".
[[nodiscard]] std::string run_step(base::js::JsValue step);

}  // namespace orrery_client::worker_daemon::steps
