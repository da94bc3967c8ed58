#include "orrery_client/worker_daemon/steps/steps.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "orrery_client/worker_daemon/lifecycle/values.hpp"

namespace orrery_client::worker_daemon::steps {

namespace {

using base::js::JsValue;

std::optional<std::string> string_member(const JsValue& object, std::string_view key) {
  const JsValue* value = object.prop(key);
  const std::string* text = value != nullptr ? value->get_if<std::string>() : nullptr;
  return text != nullptr ? std::optional(*text) : std::nullopt;
}

std::optional<JsValue> truthy_member(const JsValue& object, std::string_view key) {
  const JsValue* value = object.prop(key);
  return value != nullptr && value->truthy() ? std::optional(*value) : std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> steps_dir(std::string_view home) {
  const std::string path = (std::filesystem::path(home) / kStepsFolder).string();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(home), ec);
  if (ec) {
    return std::unexpected(fmt::format("{}: {}", path, ec.message()));
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("{}: {}", path, std::strerror(errno)));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(fmt::format("{} is not a directory", path));
  }
  if (::chmod(path.c_str(), 0700) != 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  return path;
}

StepOutcome outcome_of(const JsValue& result) {
  StepOutcome out;
  out.settled = lifecycle::is_true(result.prop("settled"));
  out.found = lifecycle::is_true(result.prop("found"));
  out.failure = string_member(result, "failure");
  out.failure_detail = truthy_member(result, "failureDetail");
  out.recovered = lifecycle::is_true(result.prop("recovered"));
  out.transport_unknown = lifecycle::is_true(result.prop("transportUnknown"));
  out.lifecycle = truthy_member(result, "lifecycle");
  out.error = string_member(result, "error");
  out.error_code = string_member(result, "errorCode");
  return out;
}

std::string run_step(JsValue step) {
  const JsValue* kind = step.prop("kind");
  return fmt::format(fmt::runtime(kStepNotImplemented),
                     kind != nullptr ? kind->to_js_string() : std::string());
}

}  // namespace orrery_client::worker_daemon::steps
