#include "orrery_wire/provider_link.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/utf8_lossy.hpp"

namespace orrery_wire::provider_link {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using orrery_protocol::wire::WireErrorKind;
namespace text = base::js;
using orrery_protocol::wire::provider_link::kMaxBatch;

// The most of a refused stream's body kept for its message.
constexpr std::size_t kMaxRefusalBytes = 64 * 1024;
// How often a stream read looks at its budget and stop signal while no chunk arrives.
constexpr std::chrono::milliseconds kWatchInterval{25};

json messages_of(const std::vector<orrery_protocol::wire::provider_link::UplinkMessage>& batch) {
  json messages = json::array();
  for (const auto& message : batch) {
    messages.push_back(message.to_value());
  }
  return messages;
}

asio::awaitable<std::expected<orrery_protocol::wire::provider_link::UplinkResponse,
                              orrery_protocol::wire::WireError>>
post_body(const http::OrreryCloudTransport& transport,
          http::CloudTarget target,
          json body,
          http::RequestBudget budget) {
  auto answer = co_await transport.json(std::move(target), "POST", std::string(kMessagesRoute),
                                        std::move(body), budget);
  if (!answer) {
    co_return std::unexpected(std::move(answer.error()));
  }
  auto response = orrery_protocol::wire::provider_link::UplinkResponse::read(*answer);
  if (!response) {
    co_return std::unexpected(orrery_protocol::wire::WireError::protocol(
        std::string(orrery_protocol::wire::codes::kInvalidResponse),
        fmt::format("{}{}", kResponsePrefix, response.error().message)));
  }
  co_return std::move(*response);
}

// Shared between a stream read, its body callback (on the read's thread) and its watchdog.
struct StreamState {
  explicit StreamState(http::RequestBudget b, const std::atomic<bool>* s) : budget(b), stop(s) {}
  http::RequestBudget budget;
  const std::atomic<bool>* stop;
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  std::atomic<bool> stopped{false};
  // Written only by the read's thread until `done`.
  SseParser parser;
  std::vector<DownlinkFrame> frames;
  std::string head_of_body;
};

bool stop_raised(const StreamState& state) {
  return state.stop != nullptr && state.stop->load();
}

// Raises the cancel flag once the budget runs out or the stop signal fires.
asio::awaitable<void> watch(std::shared_ptr<StreamState> state) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!state->done.load()) {
    if (stop_raised(*state)) {
      state->stopped = true;
      state->cancel = true;
      co_return;
    }
    if (state->budget.expired()) {
      state->cancel = true;
      co_return;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(state->budget.remaining());
    timer.expires_after(std::min(left + std::chrono::milliseconds(1), kWatchInterval));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// Raises the cancel flag when the read's frame goes away early, before the pool joins.
struct CancelOnExit {
  std::atomic<bool>& cancel;
  ~CancelOnExit() { cancel = true; }
};

using PerformResult = std::expected<http_client::Response, http_client::HttpError>;

}  // namespace

void SseParser::feed(std::string_view chunk, std::vector<DownlinkFrame>& out) {
  held_.append(chunk);
  while (true) {
    const auto end = held_.find("\n\n");
    if (end == std::string::npos) {
      if (held_.size() > kMaxHeldBytes) {
        // Keep the last byte: it may be the first LF of the closing pair.
        held_.erase(0, held_.size() - 1);
        discarding_ = true;
      }
      return;
    }
    if (discarding_) {
      held_.erase(0, end + 2);
      discarding_ = false;
      continue;
    }
    const std::string block =
        base::utf8_lossy::decode(std::string_view(held_).substr(0, end + 2));
    held_.erase(0, end + 2);
    std::optional<std::string> event;
    std::string data;
    std::size_t start = 0;
    while (start < block.size()) {
      const auto lf = block.find('\n', start);
      std::string_view line = std::string_view(block).substr(start, lf - start);
      start = lf + 1;
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      if (line.starts_with("event:")) {
        event = std::string(text::trim_unicode(line.substr(6)));
      } else if (line.starts_with("data:")) {
        if (!data.empty()) {
          data += '\n';
        }
        data.append(text::trim_start_unicode(line.substr(5)));
      }
    }
    if (!event) {
      continue;
    }
    json value = json::parse(data, nullptr, false);
    if (value.is_discarded()) {
      value = nullptr;
    }
    out.push_back(DownlinkFrame{std::move(*event), std::move(value)});
  }
}

asio::awaitable<std::expected<orrery_protocol::wire::provider_link::UplinkResponse,
                              orrery_protocol::wire::WireError>>
post_link_messages(const http::OrreryCloudTransport& transport,
                   http::CloudTarget target,
                   std::vector<orrery_protocol::wire::provider_link::UplinkMessage> batch,
                   http::RequestBudget budget) {
  if (batch.empty()) {
    co_return std::unexpected(orrery_protocol::wire::WireError::protocol(
        std::string(codes::kEmpty), std::string(kEmptyMessage)));
  }
  if (batch.size() > kMaxBatch) {
    co_return std::unexpected(orrery_protocol::wire::WireError::protocol(
        std::string(codes::kBatchTooLarge),
        fmt::format("at most {} messages per batch", kMaxBatch)));
  }
  json body = json::object();
  body["messages"] = messages_of(batch);
  co_return co_await post_body(transport, std::move(target), std::move(body), budget);
}

asio::awaitable<std::expected<orrery_protocol::wire::provider_link::UplinkResponse,
                              orrery_protocol::wire::WireError>>
post_link_messages_as(const http::OrreryCloudTransport& transport,
                      http::CloudTarget target,
                      std::string provider_id,
                      std::vector<orrery_protocol::wire::provider_link::UplinkMessage> batch,
                      http::RequestBudget budget) {
  if (batch.empty() || batch.size() > kMaxBatch) {
    co_return std::unexpected(orrery_protocol::wire::WireError::protocol(
        std::string(codes::kBatchInvalid), fmt::format("1..={} messages per batch", kMaxBatch)));
  }
  json body = json::object();
  body["messages"] = messages_of(batch);
  body["providerId"] = std::move(provider_id);
  co_return co_await post_body(transport, std::move(target), std::move(body), budget);
}

asio::awaitable<std::expected<std::vector<DownlinkFrame>, orrery_protocol::wire::WireError>>
read_link_stream(http::CloudTarget target,
                 http::RequestBudget budget,
                 const std::atomic<bool>* stop) {
  auto state = std::make_shared<StreamState>(budget, stop);
  std::string base = target.base_url;
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  http_client::Request request;
  request.method = "GET";
  request.url = base + std::string(kStreamRoute);
  request.headers.emplace_back(http::headers::kAuthorization,
                               std::string(http::headers::kBearerPrefix) + target.credential);
  request.headers.emplace_back(kAcceptHeader, kEventStream);
  request.timeout = std::chrono::milliseconds(0);
  request.connect_timeout = kStreamConnectTimeout;
  request.cancel = &state->cancel;
  request.on_body = [st = state.get()](std::string_view piece) {
    if (st->budget.expired() || stop_raised(*st)) {
      return false;
    }
    if (st->head_of_body.size() < kMaxRefusalBytes) {
      st->head_of_body.append(piece.substr(0, kMaxRefusalBytes - st->head_of_body.size()));
    }
    st->parser.feed(piece, st->frames);
    return true;
  };

  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, watch(state), asio::detached);
  // The blocking request runs on a thread of this read; the pool joins when the read ends.
  asio::thread_pool pool(1);
  const CancelOnExit cancel_on_exit{state->cancel};
  PerformResult result =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(PerformResult)>(
          [&pool, &request](auto handler) {
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            asio::post(pool,
                       [handler = std::move(handler), work = std::move(work), &request]() mutable {
                         PerformResult r = http_client::perform(request);
                         const auto target_executor = work.get_executor();
                         asio::post(target_executor,
                                    [handler = std::move(handler), r = std::move(r)]() mutable {
                                      std::move(handler)(std::move(r));
                                    });
                         work.reset();
                       });
          },
          asio::use_awaitable);
  state->done = true;

  if (state->stopped.load() || stop_raised(*state)) {
    co_return std::vector<DownlinkFrame>();
  }
  if (!result) {
    const auto& error = result.error();
    if (error.code == http_client::HttpErrorCode::Cancelled) {
      co_return std::move(state->frames);  // the budget ran out
    }
    const std::string message = error.detail.empty() ? error.message : error.detail;
    co_return std::unexpected(orrery_protocol::wire::WireError::make(
        WireErrorKind::Unreachable, std::string(codes::kStream),
        orrery_protocol::wire::redact_text(message, target.credential)));
  }
  if (result->status < 200 || result->status > 299) {
    orrery_protocol::wire::WireError refused = orrery_protocol::wire::WireError::make(
        WireErrorKind::Refused, std::string(codes::kStreamRefused),
        orrery_protocol::wire::redact_text(base::utf8_lossy::decode(state->head_of_body),
                                           target.credential));
    refused.status = static_cast<std::uint16_t>(result->status);
    co_return std::unexpected(std::move(refused));
  }
  co_return std::move(state->frames);
}

}  // namespace orrery_wire::provider_link
