#pragma once
// The resources run shared by concurrent "/api/local/resources" requests: a request that
// arrives while a run is in progress waits for that run's result instead of starting another.

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/js/value.hpp"
#include "local_gateway/local_reads/native_local_reads.hpp"

namespace local_gateway::local_reads {

// Single-flight over NativeLocalReads::run_resources. Internally locked; shared by every
// request task. A run in progress keeps the service and the runner's slot alive on its own.
class ResourcesRunner {
public:
  using Result = std::expected<base::js::JsObject, std::string>;

  explicit ResourcesRunner(std::shared_ptr<NativeLocalReads> service);
  ~ResourcesRunner();
  ResourcesRunner(const ResourcesRunner&) = delete;
  ResourcesRunner& operator=(const ResourcesRunner&) = delete;

  // The result of the run in progress, or of a new run started as a background task on the
  // caller's executor with `request`. Every waiter of one run receives the same result.
  [[nodiscard]] boost::asio::awaitable<Result> run(ResourcesRequest request);

private:
  struct Flight;
  struct Slot;

  std::shared_ptr<Slot> slot_;  // shared with the background task of a run
};

}  // namespace local_gateway::local_reads
