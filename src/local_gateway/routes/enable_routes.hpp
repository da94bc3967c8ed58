#pragma once
// The route layer of "/api/local/enable-detected-resources": Enable of the detected AI
// resources through the first-run family, with the cases whose exact upstream answers cannot be
// given here refused before any Enable work starts.

#include <memory>
#include <string_view>

#include "local_gateway/families.hpp"

namespace local_gateway::routes {

inline constexpr std::string_view kRuntimeBearerEnable =
    "a local Bearer selects the local-primary Enable duty over the loopback runtime session";
inline constexpr std::string_view kEnableBodyNotObject = "an Enable body that is not a JSON object";
inline constexpr std::string_view kEnterpriseAssignment =
    "a company assignment registers the Worker with it";

// The family. Immutable; shared by every request task.
class EnableRoutes final : public FamilyRoutes {
public:
  explicit EnableRoutes(std::shared_ptr<NativeFirstRun> first_run);

  // FamilyRoutes
  [[nodiscard]] boost::asio::awaitable<http_server::Response> serve(FamilyRequest request) override;

private:
  std::shared_ptr<NativeFirstRun> first_run_;
};

}  // namespace local_gateway::routes
