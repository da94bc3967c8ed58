// Fuzz harness of the local service's request path, driven in-process through its public
// functions: the guard, the route table's dispatch and the body and query readers. Input: one
// request as text: "METHOD target" on the first line, "name: value" header lines up to an empty
// line, then the body; header names are lower-cased as the server hands them over. Handlers are
// replaced by recorders; the bearer token is fixed.
// Properties: a request the guard refuses runs no handler and gets the guard's answer; a request
// with a Host that is not loopback, or from a web page, is always refused, and so is one without
// the token except the health probe; a handler runs only for the first route whose method and
// pattern match, with the pattern's path parameter; 404 means no pattern matches and 405 that
// one does; a typed body reads only where the JSON body reads, and readers refuse only with
// their own statuses.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "fuzz/support.hpp"
#include "orrery_client/http/answer.hpp"
#include "orrery_client/http/guard.hpp"
#include "orrery_client/http/readers.hpp"
#include "http_server/request.hpp"
#include "orrery_client/http/router.hpp"
#include "orrery_client/http/state.hpp"

namespace {

namespace asio = boost::asio;
namespace http = orrery_client::http;

constexpr std::string_view kToken = "fuzz-token-0123456789";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

http_server::Request read_request(fuzz::InputReader& in) {
  http_server::Request request;
  const std::string_view start = in.until('\n');
  const std::size_t space = start.find(' ');
  request.method = std::string(start.substr(0, space));
  const std::string_view target =
      space == std::string_view::npos ? std::string_view() : trim_spaces(start.substr(space + 1));
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) {
    request.query = std::string(target.substr(question + 1));
  }
  while (!in.empty()) {
    const std::string_view line = in.until('\n');
    if (trim_spaces(line).empty()) {
      break;
    }
    const std::size_t colon = line.find(':');
    request.headers.emplace_back(lower(line.substr(0, colon)),
                                 colon == std::string_view::npos
                                     ? std::string()
                                     : std::string(trim_spaces(line.substr(colon + 1))));
  }
  request.body = std::string(in.rest());
  return request;
}

// Which route's handler ran, with the path parameter it was given.
struct Recording {
  std::optional<std::size_t> route;
  std::string id;
};

std::vector<http::Route> recording_routes(Recording& recording) {
  std::vector<http::Route> routes = http::main_routes();
  for (std::size_t i = 0; i < routes.size(); ++i) {
    routes[i].handler = [&recording, i](const http::AppState&, const http_server::Request&,
                                        std::string id) -> asio::awaitable<http::Answer> {
      recording.route = i;
      recording.id = std::move(id);
      co_return http::ok(nlohmann::json(i));
    };
  }
  return routes;
}

http::Answer dispatch(const http::Router& router,
                      const http::AppState& state,
                      const http_server::Request& request) {
  asio::io_context io;
  http::Answer answer;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { answer = co_await router.dispatch(state, request); },
      asio::detached);
  io.run();
  return answer;
}

void check_routing(const std::vector<http::Route>& routes,
                   const http_server::Request& request,
                   const Recording& recording,
                   const http::Answer& answer) {
  const std::string method = request.method == "HEAD" ? "GET" : request.method;
  std::optional<std::size_t> first;
  bool path_known = false;
  std::string first_id;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    std::string id;
    if (!http::match_route(routes[i].pattern, request.path, id)) {
      continue;
    }
    path_known = true;
    if (!first && routes[i].method == method) {
      first = i;
      first_id = id;
    }
  }
  fuzz::require(recording.route == first, "the handler that ran is not the first matching route");
  if (first) {
    fuzz::require(recording.id == first_id, "the handler got another path parameter");
  } else {
    fuzz::require(answer.status == (path_known ? 405u : 404u), "wrong status for an unrouted path");
  }
}

bool reader_status(unsigned status) {
  return status == 400 || status == 413 || status == 415 || status == 422;
}

void check_readers(const http_server::Request& request) {
  const auto json = http::read_json(request);
  fuzz::require(json.has_value() || reader_status(json.error().status), "odd reader status");
  const auto path = http::read_path_body(request);
  const auto write = http::read_write_body(request);
  const auto command = http::read_command_body(request);
  for (const auto* refusal : {path ? nullptr : &path.error(), write ? nullptr : &write.error(),
                              command ? nullptr : &command.error()}) {
    fuzz::require(refusal == nullptr || reader_status(refusal->status), "odd reader status");
  }
  fuzz::require((!path && !write && !command) || json.has_value(),
                "a typed body reads where the JSON body does not");
  const auto query = http::read_query(request);
  fuzz::require(query.has_value() || reader_status(query.error().status), "odd query status");
  if (request.path.find('%') == std::string::npos) {
    fuzz::require(http::percent_decode(request.path) == request.path,
                  "decoding a segment without escapes changes it");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  const http_server::Request request = read_request(in);

  http::AppState state;
  state.token = std::string(kToken);
  Recording recording;
  const std::vector<http::Route> routes = recording_routes(recording);
  const http::Router router(routes);
  const http::Answer answer = dispatch(router, state, request);

  const auto refusal = http::guard(request, kToken);
  if (refusal) {
    fuzz::require(!recording.route.has_value(), "a handler ran for a refused request");
    fuzz::require(answer.status == refusal->status && answer.body == refusal->body,
                  "the answer to a refused request is not the guard's");
  } else {
    check_routing(routes, request, recording, answer);
  }
  if (!http::loopback_host(request) || http::browser_originated(request) ||
      (!http::bearer_matches(request, kToken) && request.path != http::kHealthPath)) {
    fuzz::require(refusal.has_value(), "the guard lets a request through that it must refuse");
  }
  check_readers(request);
  return 0;
}
