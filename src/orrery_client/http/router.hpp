#pragma once
// The /v1 route table of the local service: the guard over every route and over unknown paths,
// path parameters, HEAD on GET routes, and the 404 and 405 answers.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http_server/request.hpp"
#include "orrery_client/http/answer.hpp"
#include "orrery_client/http/state.hpp"

namespace orrery_client::http {

// A handler: the state copy, the request and the one path parameter (empty when none).
using Handler = std::function<boost::asio::awaitable<Answer>(
    const AppState&, const http_server::Request&, std::string)>;

// One route: method, pattern ("/v1/commands/{id}/wait") and handler.
struct Route {
  std::string method;
  std::string pattern;
  Handler handler;
};

// The routes of a listener as its subsystems add them, in order. Filled once at start on one
// thread.
class RouteTable {
public:
  // Adds a route; `pattern` may hold one `{id}` segment.
  void add(std::string method, std::string pattern, Handler handler) {
    routes_.push_back({std::move(method), std::move(pattern), std::move(handler)});
  }
  // The routes added, in order.
  [[nodiscard]] std::vector<Route> routes() && { return std::move(routes_); }

private:
  std::vector<Route> routes_;
};

// The routes of the main listener, in table order (router_main_routes.cpp).
[[nodiscard]] std::vector<Route> main_routes();

// Immutable after construction; shared by every connection.
class Router {
public:
  explicit Router(std::vector<Route> routes) : routes_(std::move(routes)) {}

  // Guard, then the route: 404 (empty) for an unknown path, 405 (empty) for a known path with
  // another method. HEAD runs the GET handler; the caller drops the body.
  [[nodiscard]] boost::asio::awaitable<Answer> dispatch(const AppState& state,
                                                        const http_server::Request& request) const;

private:
  std::vector<Route> routes_;
};

// Matches `path` against `pattern`; on success stores the percent-decoded `{id}` segment.
[[nodiscard]] bool match_route(std::string_view pattern, std::string_view path, std::string& id);
// Percent-decodes one path segment; nothing when an escape is malformed.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text);

}  // namespace orrery_client::http
