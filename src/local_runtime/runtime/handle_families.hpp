#pragma once
// The families of handles a runtime holds, each with how it is released: for one binding, for
// every owner when the runtime cancels what runs, and in the per-runtime release.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace local_runtime::runtime {

class LocalRuntime;

// One release step of a family: the failure text, or nothing when the family confirmed it.
using ReleaseStep = boost::asio::awaitable<std::optional<std::string>>;

// A family of handles. Its steps run on the caller's coroutine; the runtime outlives them.
struct HandleFamily {
  std::string_view name;
  // Releases every handle `binding` holds (every handle for the empty binding).
  ReleaseStep (*release_binding)(LocalRuntime& runtime, std::string binding);
  // Releases every handle of every owner for cancel_running; null when it leaves the family.
  ReleaseStep (*release_all)(LocalRuntime& runtime);
  // The line cancel_running writes when release_all fails ("{}" is the failure text).
  std::string_view cleanup_failed_format;
  // Place of the family among the steps of release_runtime before cancel_running (1 first);
  // 0 when that release leaves it to cancel_running.
  int runtime_step = 0;
  // That step; null when runtime_step is 0.
  ReleaseStep (*release_runtime)(LocalRuntime& runtime);
};

// Every family, in the order a binding's release and cancel_running walk them. A new family is
// one row of this table.
[[nodiscard]] std::span<const HandleFamily> handle_families();

}  // namespace local_runtime::runtime
