#include "local_gateway/local_surface.hpp"

#include <nlohmann/json.hpp>

#include "local_gateway/gateway.hpp"
#include "local_gateway/guards.hpp"
#include "local_gateway/answers.hpp"

namespace local_gateway::local_surface {

boost::asio::awaitable<http_server::Response> local_surface(std::string path,
                                                            std::string host,
                                                            const Gateway& gateway,
                                                            http_server::Request request,
                                                            Credential credential) {
  (void)host;
  (void)gateway;
  (void)request;
  if (path == "/api/local/directories" || guards::is_local_task_tool_path(path)) {
    co_return unported();
  }
  if (credential == Credential::None) {
    co_return send(401, {{"error", kLocalAuthorizationRequired}});
  }
  co_return unported();
}

}  // namespace local_gateway::local_surface
