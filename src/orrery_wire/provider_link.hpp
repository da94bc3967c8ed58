#pragma once
// The provider link over HTTPS: posting batches of uplink messages (answered by the Cloud's
// UplinkResponse) and reading the Cloud's server-sent event stream within a request budget.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "orrery_protocol/wire/error.hpp"
#include "orrery_protocol/wire/json_value.hpp"
#include "orrery_protocol/wire/provider_link.hpp"
#include "orrery_wire/http.hpp"

namespace orrery_wire::provider_link {

inline constexpr std::string_view kMessagesRoute = "/api/provider-link/messages";
inline constexpr std::string_view kStreamRoute = "/api/provider-link/stream";
inline constexpr std::chrono::seconds kStreamConnectTimeout{10};
inline constexpr std::string_view kAcceptHeader = "accept";
inline constexpr std::string_view kEventStream = "text/event-stream";

namespace codes {
inline constexpr std::string_view kEmpty = "provider_link_empty";
inline constexpr std::string_view kBatchTooLarge = "provider_link_batch_too_large";
inline constexpr std::string_view kBatchInvalid = "provider_link_batch_invalid";
inline constexpr std::string_view kStream = "provider_link_stream";
inline constexpr std::string_view kStreamRefused = "provider_link_stream_refused";
}  // namespace codes
inline constexpr std::string_view kEmptyMessage = "no messages to send";
inline constexpr std::string_view kResponsePrefix = "provider link response: ";

// One downlink event: its name and its data (JSON null when the data was not one document).
struct DownlinkFrame {
  std::string event;
  orrery_protocol::wire::JsonValue data;
};

// Cuts server-sent events out of the bytes of one stream. One parser per read; not locked.
class SseParser {
public:
  // Largest unfinished event held; a longer one is dropped up to its closing blank line.
  static constexpr std::size_t kMaxHeldBytes = 16u << 20;

  // Appends the chunk and every event it completes (blocks ended by two LF bytes) to `out`.
  void feed(std::string_view chunk, std::vector<DownlinkFrame>& out);

private:
  std::string held_;
  bool discarding_ = false;  // inside an event that passed kMaxHeldBytes
};

// Posts {messages} to the provider-link route through the transport's `json` call and reads
// the UplinkResponse. Errors: provider_link_empty, provider_link_batch_too_large (nothing
// posted), the call's own errors, invalid_response.
[[nodiscard]] boost::asio::awaitable<
    std::expected<orrery_protocol::wire::provider_link::UplinkResponse,
                  orrery_protocol::wire::WireError>>
post_link_messages(const http::OrreryCloudTransport& transport,
                   http::CloudTarget target,
                   std::vector<orrery_protocol::wire::provider_link::UplinkMessage> batch,
                   http::RequestBudget budget);

// The same as `provider_id`, posting {messages, providerId}; a batch of 0 or more than 64
// messages fails with provider_link_batch_invalid.
[[nodiscard]] boost::asio::awaitable<
    std::expected<orrery_protocol::wire::provider_link::UplinkResponse,
                  orrery_protocol::wire::WireError>>
post_link_messages_as(const http::OrreryCloudTransport& transport,
                      http::CloudTarget target,
                      std::string provider_id,
                      std::vector<orrery_protocol::wire::provider_link::UplinkMessage> batch,
                      http::RequestBudget budget);

// Opens the event stream on a client of its own and returns the events that complete before
// the budget runs out, the stream ends or `stop` (if given) is raised; a stopped read gives an
// empty list. Errors: provider_link_stream (Unreachable), provider_link_stream_refused (Refused,
// with the status), both redacted of the credential. Blocking work runs on a private thread;
// the caller's executor is never blocked.
[[nodiscard]] boost::asio::awaitable<
    std::expected<std::vector<DownlinkFrame>, orrery_protocol::wire::WireError>>
read_link_stream(http::CloudTarget target,
                 http::RequestBudget budget,
                 const std::atomic<bool>* stop = nullptr);

}  // namespace orrery_wire::provider_link
