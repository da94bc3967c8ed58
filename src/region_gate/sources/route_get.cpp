#include "region_gate/sources/route_get.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/url.hpp"
#include "http_client/async_client.hpp"
#include "http_client/client.hpp"
#include "region_gate/policy/ai_access.hpp"

namespace region_gate::sources {
namespace {

namespace asio = boost::asio;

using FetchResult = std::expected<RouteAnswer, RouteFailure>;

// One asynchronous lookup. Shared by the waiter and the resolver's completion, since a waiter
// that gave up leaves the lookup running: whichever finishes last frees it.
struct Lookup {
  std::mutex mu;  // guards done, abandoned
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  std::string host;
  std::string service;
  addrinfo hints{};
  gaicb request{};
};

// Called by the resolver's own thread when the lookup ends; owns one reference.
void lookup_done(sigval value) {
  auto* holder = static_cast<std::shared_ptr<Lookup>*>(value.sival_ptr);
  const std::shared_ptr<Lookup> lookup = *holder;
  delete holder;
  std::lock_guard lock(lookup->mu);
  lookup->done = true;
  if (lookup->abandoned && lookup->request.ar_result != nullptr) {
    freeaddrinfo(lookup->request.ar_result);
    lookup->request.ar_result = nullptr;
  }
  lookup->finished.notify_all();
}

std::string address_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

RouteFailure failure(std::string detail, bool timeout = false) {
  return RouteFailure{timeout, std::move(detail)};
}

// The destination check: the pinned address of a direct connection (none through a proxy), or
// why nothing may be sent.
std::expected<std::optional<http_client::PinnedAddress>, RouteFailure> check_destination(
    const Network& network,
    const base::url::ParsedUrl& url,
    std::chrono::milliseconds timeout,
    bool direct) {
  if (url.scheme != "https") {
    return std::unexpected(failure("the destination is not https"));
  }
  if (url.has_credentials() || url.fragment || url.host.empty()) {
    return std::unexpected(failure("the destination carries credentials or a fragment"));
  }
  std::string host = url.host;
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  }
  const std::uint16_t port = url.port.value_or(443);
  auto addresses = network.resolve(host, port, timeout);
  if (!addresses) {
    return std::unexpected(
        failure("name lookup failed: " + addresses.error().detail, addresses.error().timed_out));
  }
  if (addresses->empty()) {
    return std::unexpected(failure("the name resolved to no address"));
  }
  for (const auto& address : *addresses) {
    if (!network.address_allowed(address)) {
      return std::unexpected(failure("the name resolved to a non-public address"));
    }
  }
  if (!direct || url.host.starts_with('[')) {
    // A proxy resolves the name itself; an address literal needs no pin.
    return std::nullopt;
  }
  return http_client::PinnedAddress{url.host, port, addresses->front()};
}

FetchResult fetch_blocking(const Network& network,
                           std::chrono::milliseconds timeout,
                           const std::string& url_text,
                           const std::optional<std::string>& proxy,
                           std::size_t max_body,
                           bool destination_check,
                           const std::atomic<bool>& cancelled) {
  const auto url = base::url::parse(url_text);
  if (!url) {
    return std::unexpected(failure("the URL does not parse: " + url.error()));
  }
  http_client::Request request;
  if (destination_check) {
    auto pin = check_destination(network, *url, timeout, !proxy.has_value());
    if (!pin) {
      return std::unexpected(std::move(pin.error()));
    }
    if (*pin) {
      request.pinned.push_back(std::move(**pin));
    }
  }
  request.url = url_text;
  request.headers = {{"accept", "*/*"}};
  request.timeout = timeout;
  request.max_response_bytes = max_body;
  request.follow_redirects = false;
  request.proxy = proxy;
  request.ca_file = network.ca_file;
  request.cancel = &cancelled;
  std::optional<long> redirect;
  request.on_head = [&redirect](long status, const std::vector<http_client::Header>&) {
    if (status >= 300 && status <= 399) {
      redirect = status;
      return false;
    }
    return true;
  };
  auto answer = http_client::perform(request);
  if (redirect) {
    return std::unexpected(failure(fmt::format("redirect status {} not followed", *redirect)));
  }
  if (!answer) {
    return std::unexpected(failure(answer.error().message + ": " + answer.error().detail,
                                   answer.error().code == http_client::HttpErrorCode::TimedOut));
  }
  if (answer->status < 0 || answer->status > 0xFFFF) {
    return std::unexpected(failure("the answer's status is out of range"));
  }
  return RouteAnswer{static_cast<std::uint16_t>(answer->status), std::move(answer->body)};
}

}  // namespace

std::expected<std::vector<std::string>, ResolveFailure> system_resolve(
    const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  lookup->service = std::to_string(port);
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = lookup->service.c_str();
  lookup->request.ar_request = &lookup->hints;
  auto* holder = new std::shared_ptr<Lookup>(lookup);
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD;
  event.sigev_notify_function = lookup_done;
  event.sigev_value.sival_ptr = holder;
  gaicb* requests[] = {&lookup->request};
  if (const int rc = getaddrinfo_a(GAI_NOWAIT, requests, 1, &event); rc != 0) {
    delete holder;
    return std::unexpected(ResolveFailure{false, gai_strerror(rc)});
  }
  std::unique_lock lock(lookup->mu);
  if (!lookup->finished.wait_for(lock, timeout, [&] { return lookup->done; })) {
    lookup->abandoned = true;
    lock.unlock();
    if (gai_cancel(&lookup->request) == EAI_CANCELED) {
      // A cancelled request never completes, so its reference is dropped here.
      delete holder;
    }
    return std::unexpected(ResolveFailure{true, "the name lookup timed out"});
  }
  const int rc = gai_error(&lookup->request);
  if (rc != 0) {
    return std::unexpected(ResolveFailure{false, gai_strerror(rc)});
  }
  std::vector<std::string> addresses;
  for (const addrinfo* info = lookup->request.ar_result; info != nullptr; info = info->ai_next) {
    std::string text = address_text(info->ai_addr);
    if (!text.empty()) {
      addresses.push_back(std::move(text));
    }
  }
  freeaddrinfo(lookup->request.ar_result);
  lookup->request.ar_result = nullptr;
  return addresses;
}

std::shared_ptr<const Network> system_network() {
  auto network = std::make_shared<Network>();
  network->resolve = system_resolve;
  network->address_allowed = policy::public_provider_address;
  network->client = std::make_shared<http_client::AsyncClient>(
      http_client::AsyncClient::Options{.threads = 4, .pool_connections = false});
  return network;
}

asio::awaitable<FetchResult> route_get(std::shared_ptr<const Network> network,
                                       std::chrono::milliseconds timeout,
                                       std::string url,
                                       std::optional<std::string> proxy,
                                       std::size_t max_body,
                                       bool check_destination) {
  FetchResult result = std::unexpected(failure("the fetch did not run"));
  // The coroutine waits for the job even when cancelled, so the job may use its locals.
  co_await network->client->run_blocking([&](const std::atomic<bool>& cancelled) {
    result = fetch_blocking(*network, timeout, url, proxy, max_body, check_destination, cancelled);
  });
  co_return result;
}

}  // namespace region_gate::sources
