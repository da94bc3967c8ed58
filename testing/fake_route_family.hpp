#pragma once
// A scripted stand-in for a local route family of the gateway's route surface: it records every
// request it is handed and answers with a fixed JSON answer naming itself.

#include <mutex>
#include <string>
#include <vector>

#include "local_gateway/families.hpp"

namespace orrery_testing {

// Internally locked; shared by the request tasks of a test gateway.
class FakeRouteFamily final : public local_gateway::FamilyRoutes {
public:
  // Answers 200 with {"family":"<name>"} and the header "x-family: <name>".
  explicit FakeRouteFamily(std::string name) : name_(std::move(name)) {}

  // FamilyRoutes
  [[nodiscard]] boost::asio::awaitable<http_server::Response> serve(
      local_gateway::FamilyRequest request) override;

  // The requests handed over so far, in order.
  [[nodiscard]] std::vector<local_gateway::FamilyRequest> requests() const;
  [[nodiscard]] const std::string& name() const { return name_; }

private:
  std::string name_;
  mutable std::mutex mutex_;  // guards requests_
  std::vector<local_gateway::FamilyRequest> requests_;
};

}  // namespace orrery_testing
