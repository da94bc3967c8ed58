#include "local_gateway/proxy.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "base/url.hpp"
#include "http_client/loopback_relay.hpp"
#include "local_gateway/answers.hpp"

namespace local_gateway::proxy {
namespace {

namespace asio = boost::asio;

// Largest answer body of declared length that is read whole before the answer is written.
constexpr std::uint64_t kWholeAnswerBytes = 64 * 1024;

constexpr std::string_view kHopByHop[] = {"connection", "keep-alive", "proxy-connection",
                                          "proxy-authenticate", "te", "trailer",
                                          "transfer-encoding", "upgrade"};

// The text in double quotes with double quote, backslash and control characters escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

// ASCII names equal without case.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return base::ascii_lower(x) == base::ascii_lower(y);
         });
}

bool is_token_char(char c) {
  return base::is_ascii_alnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The path and query to ask the upstream for: an origin-form target as received, the path and
// query of an absolute-form one, "/" for anything else (authority form, "*", empty).
std::string upstream_target(std::string_view target) {
  if (target.starts_with('/')) {
    return std::string(target);
  }
  const auto scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos || base::url::scheme_length(target) != scheme_end) {
    return "/";
  }
  const auto rest_at = target.find_first_of("/?#", scheme_end + 3);
  if (rest_at == std::string_view::npos) {
    return "/";
  }
  std::string rest(target.substr(rest_at));
  if (const auto hash = rest.find('#'); hash != std::string::npos) {
    rest.erase(hash);
  }
  return rest.starts_with('/') ? rest : "/" + rest;
}

// The answer's Content-Length when it has exactly one, as a decimal number.
std::optional<std::uint64_t> declared_length(const HeaderList& headers) {
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : headers) {
    if (name != "content-length") {
      continue;
    }
    std::uint64_t parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (length || error != std::errc() || end != value.data() + value.size()) {
      return std::nullopt;
    }
    length = parsed;
  }
  return length;
}

}  // namespace

Upstream::Upstream(std::string origin, std::string host, std::uint16_t port)
    : origin_(std::move(origin)),
      relay_(std::make_shared<http_client::LoopbackRelay>(std::move(host), port)) {}

Upstream::~Upstream() = default;

std::expected<std::unique_ptr<Upstream>, std::string> Upstream::parse(std::string_view text) {
  const std::string q = quoted(text);
  auto url = base::url::parse(text);
  if (!url) {
    return std::unexpected(fmt::format("upstream {}: {}", q, url.error()));
  }
  if (url->scheme != "http") {
    return std::unexpected(fmt::format("upstream {} must be plain http on loopback", q));
  }
  if (url->has_credentials()) {
    return std::unexpected(fmt::format("upstream {} must not carry credentials", q));
  }
  if (url->path != "/" || url->query || url->fragment) {
    return std::unexpected(fmt::format("upstream {} must be an origin (no path or query)", q));
  }
  if (url->host != "127.0.0.1" && url->host != "localhost" && url->host != "[::1]") {
    return std::unexpected(fmt::format("upstream {} must be a loopback host", q));
  }
  if (!url->port) {
    return std::unexpected(fmt::format("upstream {} needs an explicit port", q));
  }
  return std::unique_ptr<Upstream>(
      new Upstream(fmt::format("{}:{}", url->host, *url->port), url->host, *url->port));
}

asio::awaitable<http_server::Response> Upstream::forward(http_server::Request request) {
  const std::string target = upstream_target(request.target);
  // The origin was checked at start, so with a target that begins with "/" the URL always parses
  // (its authority ends where the target begins): the parse is skipped then, as it costs a
  // measurable share of a small forwarded request.
  if (!target.starts_with('/') && !base::url::parse(fmt::format("http://{}{}", origin_, target))) {
    co_return unavailable(502, kTargetNotForwardable);
  }
  strip_hop_by_hop(request.headers);

  http_client::RelayRequest out;
  out.method = std::move(request.method);
  out.target = target;
  const bool framed = std::any_of(request.headers.begin(), request.headers.end(),
                                  [](const auto& h) { return h.first == "content-length"; });
  if (framed || !request.body.empty()) {
    out.body = std::move(request.body);
  }
  out.headers = std::move(request.headers);
  out.http_version = request.version == 10 ? 10 : 11;

  auto answer = co_await relay_->exchange(std::move(out));
  if (!answer) {
    co_return unavailable(502, kUpstreamUnavailable);
  }
  http_server::Response response;
  response.status = static_cast<unsigned>(answer->status);
  response.headers = std::move(answer->headers);
  strip_hop_by_hop(response.headers);
  const std::optional<std::uint64_t> declared = declared_length(response.headers);
  // The loopback server frames the body itself.
  std::erase_if(response.headers, [](const auto& h) { return h.first == "content-length"; });
  // A small body of declared length arrives with its head: it is answered whole, in one write,
  // instead of as a stream of chunks. Any other body streams as it arrives, so the head of a
  // long-lived answer is never held back.
  std::string collected;
  bool whole = false;
  if (declared && *declared <= kWholeAnswerBytes) {
    for (;;) {
      auto piece = co_await answer->next();
      if (!piece) {
        break;  // cut off: the stream below hands on what came and then fails
      }
      if (!*piece) {
        whole = true;
        break;
      }
      if (collected.empty()) {
        collected = std::move(**piece);  // usually the whole body
      } else {
        collected += **piece;
      }
    }
  }
  if (whole) {
    response.body = std::move(collected);
    co_return response;
  }
  response.stream = [next = std::move(answer->next), first = std::move(collected)]() mutable
      -> asio::awaitable<std::optional<std::string>> {
    if (!first.empty()) {
      co_return std::exchange(first, std::string());
    }
    auto piece = co_await next();
    if (!piece) {
      throw std::runtime_error("the upstream answer ended early");  // cuts the body off
    }
    co_return std::move(*piece);
  };
  co_return response;
}

void strip_hop_by_hop(HeaderList& headers) {
  std::vector<std::string> named;
  for (const auto& [name, value] : headers) {
    if (!same_name(name, "connection")) {
      continue;
    }
    const bool visible = std::all_of(value.begin(), value.end(), [](char c) {
      return c == '\t' || (c >= 0x20 && c <= 0x7e);
    });
    if (!visible) {
      continue;
    }
    std::size_t start = 0;
    for (;;) {
      const auto comma = value.find(',', start);
      const std::string_view piece = base::trim_ascii(
          std::string_view(value).substr(start, comma == std::string::npos ? comma : comma - start));
      if (!piece.empty() && std::all_of(piece.begin(), piece.end(), is_token_char)) {
        named.push_back(base::ascii_lower(piece));
      }
      if (comma == std::string::npos) {
        break;
      }
      start = comma + 1;
    }
  }
  // Names compare without case and without a lower-cased copy of each.
  const auto listed = [](std::string_view name, const auto& list) {
    return std::any_of(std::begin(list), std::end(list),
                       [name](std::string_view entry) { return same_name(name, entry); });
  };
  std::erase_if(headers, [&](const auto& header) {
    return listed(header.first, kHopByHop) || listed(header.first, named);
  });
}

http_server::Response unavailable(unsigned status, std::string_view message) {
  return send(status, {{"error", message}, {kServedBy, kLocalGateway}});
}

}  // namespace local_gateway::proxy
