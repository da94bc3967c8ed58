#include "testing/fake_route_family.hpp"

#include <utility>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orrery_testing {

boost::asio::awaitable<http_server::Response> FakeRouteFamily::serve(
    local_gateway::FamilyRequest request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  http_server::Response response;
  response.status = 200;
  response.headers = {{"content-type", "application/json"}, {"x-family", name_}};
  response.body = "{\"family\":\"" + name_ + "\"}";
  co_return response;
}

std::vector<local_gateway::FamilyRequest> FakeRouteFamily::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace orrery_testing
