#include "local_gateway/proxy.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "base/url.hpp"
#include "http_client/connection_pool.hpp"
#include "http_client/client.hpp"
#include "local_gateway/answers.hpp"

namespace local_gateway::proxy {
namespace {

namespace asio = boost::asio;

// Answer pieces that may wait for the caller to take them: with libcurl's pieces of at most
// 16 KiB, about 1 MiB per forwarded answer, so a slow caller holds the upstream back instead of
// growing memory.
constexpr std::size_t kQueuedPieces = 64;

constexpr std::string_view kHopByHop[] = {"connection", "keep-alive", "proxy-connection",
                                          "proxy-authenticate", "te", "trailer",
                                          "transfer-encoding", "upgrade"};

// One step of a forwarded answer, handed from the transfer's thread to the caller's strand.
struct RelayEvent {
  enum class Kind { Head, Piece, End, Failed };
  Kind kind = Kind::Failed;
  long status = 0;
  HeaderList headers;
  std::string data;
  http_client::HttpErrorCode error = http_client::HttpErrorCode::Transport;
};

using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, RelayEvent)>;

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

// Closes the channel when the last holder (the forwarding coroutine, then the answer's stream)
// goes away, so a transfer whose caller left stops instead of waiting for room.
struct CloseOnDrop {
  explicit CloseOnDrop(std::shared_ptr<void> keep, Channel& channel, std::atomic<bool>& cancel)
      : keep(std::move(keep)), channel(channel), cancel(cancel) {}
  ~CloseOnDrop() {
    cancel.store(true);
    channel.close();
  }
  CloseOnDrop(const CloseOnDrop&) = delete;
  CloseOnDrop& operator=(const CloseOnDrop&) = delete;
  std::shared_ptr<void> keep;  // the relay the references below point into
  Channel& channel;
  std::atomic<bool>& cancel;
};

}  // namespace

// One forwarded request: the channel its answer arrives on and the thread of its transfer.
struct Upstream::Relay {
  explicit Relay(const asio::any_io_executor& executor) : channel(executor, kQueuedPieces) {}
  Channel channel;
  std::atomic<bool> cancel{false};
  std::atomic<bool> finished{false};
  std::jthread thread;  // joined by the Upstream (reap or destruction), never by itself
};

Upstream::Upstream(std::string origin)
    : origin_(std::move(origin)), pool_(std::make_shared<http_client::ConnectionPool>()) {}

Upstream::~Upstream() {
  std::vector<std::shared_ptr<Relay>> relays;
  {
    std::lock_guard lock(relays_mutex_);
    relays.swap(relays_);
  }
  for (const auto& relay : relays) {
    relay->cancel.store(true);
    relay->channel.close();
    if (relay->thread.joinable()) {
      relay->thread.join();
    }
  }
}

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
  return std::unique_ptr<Upstream>(new Upstream(fmt::format("{}:{}", url->host, *url->port)));
}

void Upstream::reap_locked(const std::lock_guard<std::mutex>&) {
  std::erase_if(relays_, [](const std::shared_ptr<Relay>& relay) {
    if (!relay->finished.load()) {
      return false;
    }
    relay->thread.join();
    return true;
  });
}

asio::awaitable<http_server::Response> Upstream::forward(http_server::Request request) {
  const std::string target = upstream_target(request.target);
  std::string url = fmt::format("http://{}{}", origin_, target);
  if (!base::url::parse(url)) {
    co_return unavailable(502, kTargetNotForwardable);
  }
  strip_hop_by_hop(request.headers);

  http_client::Request out;
  out.method = std::move(request.method);
  out.url = std::move(url);
  const bool framed = std::any_of(request.headers.begin(), request.headers.end(),
                                  [](const auto& h) { return h.first == "content-length"; });
  if (framed || !request.body.empty()) {
    out.body = std::move(request.body);
  }
  out.headers = std::move(request.headers);
  out.timeout = std::chrono::milliseconds(0);
  out.http_version = request.version == 10 ? 10 : 11;
  out.squash_dot_segments = false;
  out.default_headers = false;
  out.connections = pool_;

  const auto executor = co_await asio::this_coro::executor;
  auto relay = std::make_shared<Relay>(executor);
  auto closer = std::make_shared<CloseOnDrop>(relay, relay->channel, relay->cancel);
  out.cancel = &relay->cancel;
  {
    std::lock_guard lock(relays_mutex_);
    reap_locked(lock);
    relays_.push_back(relay);
    relay->thread = std::jthread([state = relay.get(), out = std::move(out)]() mutable {
      // Queues the event at once while the channel has room; else blocks until the caller
      // takes an event or leaves (the channel is then closed). The fast path matters: most
      // answers fit the queue, and each blocking send costs a thread hand-off.
      const auto deliver = [state](RelayEvent event) {
        if (state->cancel.load()) {
          return false;
        }
        if (state->channel.try_send(boost::system::error_code{}, std::move(event))) {
          return true;  // the event was moved only on success
        }
        if (!state->channel.is_open()) {
          return false;
        }
        try {
          state->channel.async_send(boost::system::error_code{}, std::move(event), asio::use_future)
              .get();
          return true;
        } catch (const std::exception&) {
          return false;
        }
      };
      out.on_head = [&deliver](long status, const std::vector<http_client::Header>& headers) {
        return deliver(RelayEvent{RelayEvent::Kind::Head, status, headers, {}, {}});
      };
      out.on_body = [&deliver](std::string_view piece) {
        return deliver(RelayEvent{RelayEvent::Kind::Piece, 0, {}, std::string(piece), {}});
      };
      auto result = http_client::perform(out);
      if (result) {
        (void)deliver(RelayEvent{RelayEvent::Kind::End, 0, {}, {}, {}});
      } else {
        (void)deliver(RelayEvent{RelayEvent::Kind::Failed, 0, {}, {}, result.error().code});
      }
      state->finished.store(true);
    });
  }

  auto [error, first] =
      co_await relay->channel.async_receive(asio::as_tuple(asio::use_awaitable));
  if (error || first.kind != RelayEvent::Kind::Head) {
    const bool unformed = !error && first.kind == RelayEvent::Kind::Failed &&
                          first.error == http_client::HttpErrorCode::InvalidRequest;
    co_return unavailable(502, unformed ? kTargetNotForwardable : kUpstreamUnavailable);
  }
  http_server::Response response;
  response.status = static_cast<unsigned>(first.status);
  response.headers = std::move(first.headers);
  strip_hop_by_hop(response.headers);
  // The loopback server frames the streamed body itself.
  std::erase_if(response.headers, [](const auto& h) { return h.first == "content-length"; });
  response.stream = [relay, closer]() -> asio::awaitable<std::optional<std::string>> {
    auto [ec, event] = co_await relay->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec || event.kind == RelayEvent::Kind::Failed) {
      throw std::runtime_error("the upstream answer ended early");  // cuts the body off
    }
    if (event.kind == RelayEvent::Kind::End) {
      co_return std::nullopt;
    }
    co_return std::move(event.data);
  };
  co_return response;
}

void strip_hop_by_hop(HeaderList& headers) {
  std::vector<std::string> named;
  for (const auto& [name, value] : headers) {
    if (base::ascii_lower(name) != "connection") {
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
  std::erase_if(headers, [&named](const auto& header) {
    const std::string name = base::ascii_lower(header.first);
    return std::find(std::begin(kHopByHop), std::end(kHopByHop), name) != std::end(kHopByHop) ||
           std::find(named.begin(), named.end(), name) != named.end();
  });
}

http_server::Response unavailable(unsigned status, std::string_view message) {
  return send(status, {{"error", message}, {kServedBy, kLocalGateway}});
}

}  // namespace local_gateway::proxy
