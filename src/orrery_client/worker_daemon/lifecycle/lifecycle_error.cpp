#include "orrery_client/worker_daemon/lifecycle/lifecycle_error.hpp"

namespace orrery_client::worker_daemon::lifecycle {

LifecycleError LifecycleError::thrown(std::string_view message) {
  return LifecycleError{LifecycleErrorKind::Thrown, std::string(message)};
}

LifecycleError LifecycleError::not_decided_natively(std::string_view message) {
  return LifecycleError{LifecycleErrorKind::NotDecidedNatively, std::string(message)};
}

std::string LifecycleError::display() const {
  if (kind == LifecycleErrorKind::Thrown) {
    return message;
  }
  std::string out(kNotDecidedNativelyPrefix);
  out += message;
  return out;
}

}  // namespace orrery_client::worker_daemon::lifecycle
