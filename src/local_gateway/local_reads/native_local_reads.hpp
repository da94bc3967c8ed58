#pragma once
// The local reads service as the front door's read routes use it: the tray presence, the
// device's Authority role with the owner's preference, and one run of the resources scan with
// the recorded local Workspaces merged in. The service itself is built elsewhere; this is its
// port, plus the answer shape every read shares.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/fail.hpp"
#include "base/js/value.hpp"

namespace local_gateway::local_reads {

// Where the Authority role is read and written.
struct AuthorityEnv {
  std::filesystem::path gateway_config;
  std::filesystem::path state_dir;
};

// What one resources run is given.
struct ResourcesRequest {
  std::filesystem::path state_dir;
  std::optional<std::string> bundle_version;  // the running bundle's version when known
  std::optional<std::string> limit;           // the request's `limit` query value
  std::uint64_t now_ms = 0;
};

// The local reads service. Shared by every request task: implementations are internally
// synchronised. The synchronous operations block on file reads; callers run them on the request
// task, as the upstream service does.
class NativeLocalReads {
public:
  virtual ~NativeLocalReads() = default;

  // The presence the tray shows at `now_ms`, or the failure.
  [[nodiscard]] virtual std::expected<base::js::JsObject, base::Fail> tray_presence(
      std::uint64_t now_ms) = 0;
  // The Authority role and preference snapshot (members `live`, `receipt`, ...).
  [[nodiscard]] virtual std::expected<base::js::JsObject, base::Fail> authority_snapshot(
      const AuthorityEnv& env) = 0;
  // Stores the owner's preference from the request body.
  [[nodiscard]] virtual std::expected<void, base::Fail> put_preference(
      const base::js::JsValue& body, const AuthorityEnv& env) = 0;
  // One resources run under the service's own time limits: its result object, or the error
  // text. Runs on the caller's executor; the resources runner makes it single-flight.
  [[nodiscard]] virtual boost::asio::awaitable<std::expected<base::js::JsObject, std::string>>
  run_resources(ResourcesRequest request) = 0;
  // `result` with the local Workspace roots recorded under `state_dir` merged in, in answer
  // order. Reads files.
  [[nodiscard]] virtual base::js::JsObject with_recorded_workspaces(
      base::js::JsObject result, const std::filesystem::path& state_dir) = 0;
};

// {ok: true, servedBy: "local-gateway", then the members of `object` in order}. Pure.
[[nodiscard]] base::js::JsObject ok_spread(const base::js::JsObject& object);

}  // namespace local_gateway::local_reads
