#pragma once
// The exchange of one model API call: the POST of the body, the classification of every HTTP
// failure, the reading of a refusal's error document, and the streamed answer framed as
// server-sent events and assembled into a CompletionResult, each step racing the caller's
// cancel signal. The API key is masked in every text it gives back.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "ai_provider_adapters/api/error.hpp"
#include "ai_provider_adapters/api/protocol.hpp"
#include "ai_provider_adapters/api/sse.hpp"
#include "ai_provider_adapters/api/wire/completion_stream.hpp"
#include "ai_provider_adapters/api/wire/request.hpp"

namespace http_client {
class AsyncClient;
class CancelSignal;
}  // namespace http_client

namespace ai_provider_adapters::api::wire {

inline constexpr std::string_view kCanceled = "API request canceled";
inline constexpr std::string_view kTimedOutFormat = "API timed out {}: {}";
inline constexpr std::string_view kPhaseBeforeResponse = "before a response";
inline constexpr std::string_view kPhaseWhileReading = "while reading the response";
inline constexpr std::string_view kDisconnectedPrefix = "API disconnected: ";
inline constexpr std::string_view kUnavailablePrefix = "API unavailable: ";
inline constexpr std::string_view kStatusFormat = "API {}: {}";
inline constexpr std::string_view kContentTypeHeader = "content-type";
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kAcceptHeader = "accept";
inline constexpr std::string_view kEventStream = "text/event-stream";

// The waits of the exchange; tests shrink them.
struct TransportSettings {
  // Whole-request limit, the reading of the streamed body included.
  std::chrono::milliseconds request_timeout{300000};
};

// Where one call goes: its protocol, request URL and credential (for the headers and for
// masking).
struct ApiConnection {
  protocol::ApiProtocol protocol = protocol::ApiProtocol::ChatCompletions;
  std::string url;
  std::string api_key;
};

// Called on the exchange's thread, between events, with the whole answer text so far (key
// masked) each time an event made it grow.
using ProgressHook = std::function<void(std::string_view text)>;

// The reading side of one exchange: chunks of a 2xx body in, events applied to the stream.
// Confined to the exchange's thread.
class SseReader {
public:
  SseReader(protocol::ApiProtocol protocol, std::string api_key, ProgressHook progress);
  SseReader(const SseReader&) = delete;
  SseReader& operator=(const SseReader&) = delete;

  // Frames `chunk` and applies its events. Returns false once the stream is done (the rest of
  // the chunk is ignored) or failed (see error()); nothing more should be pushed then.
  bool push(std::string_view chunk);
  // The failure that stopped the reading, completed with the stream's facts; none yet.
  [[nodiscard]] const std::optional<error::TransportError>& error() const { return error_; }
  // The stream being filled (to set its status or complete an error from it).
  [[nodiscard]] CompletionStream& stream() { return stream_; }
  // Ends the reading: the first failure, or the finished answer with the key masked in its
  // text.
  [[nodiscard]] std::expected<CompletionResult, error::TransportError> finish() &&;

private:
  // Calls the progress hook with the text, which grew from `grown_from` bytes.
  void report_progress(std::size_t grown_from);

  protocol::ApiProtocol protocol_;
  std::string api_key_;
  ProgressHook progress_;
  sse::SseParser parser_;
  bool key_in_text_ = false;  // whether the answer text holds the key (then it is masked)
  CompletionStream stream_;
  std::optional<error::TransportError> error_;
};

// The transport and its HTTP settings. Immutable after construction; any number of exchanges
// may run at once on any threads.
class ChatCompletionsTransport {
public:
  explicit ChatCompletionsTransport(TransportSettings settings = {});

  // Runs one exchange with a body already built, blocking the calling thread until the answer
  // is complete, the call fails or `cancel` is raised (canceled, within milliseconds). `cancel`
  // may be null. Every error has the key masked.
  [[nodiscard]] std::expected<CompletionResult, error::TransportError> complete_payload(
      const ApiConnection& connection,
      const nlohmann::json& body,
      const std::shared_ptr<http_client::CancelSignal>& cancel,
      const ProgressHook& progress) const;
  // Builds the URL and body of a structured request (config refusals come back unsent) and
  // runs the exchange.
  [[nodiscard]] std::expected<CompletionResult, error::TransportError>
  complete_structured_with_progress(const StructuredCompletionRequest& request,
                                    const std::shared_ptr<http_client::CancelSignal>& cancel,
                                    const ProgressHook& progress) const;
  // The same for a plain single-prompt request.
  [[nodiscard]] std::expected<CompletionResult, error::TransportError> complete_with_progress(
      const CompletionRequest& request,
      const std::shared_ptr<http_client::CancelSignal>& cancel,
      const ProgressHook& progress) const;
  // complete_structured_with_progress on one of `client`'s threads, awaited from a coroutine;
  // cancelling the awaiting operation cancels the exchange too. `client` must outlive it; the
  // progress hook runs on the client's thread.
  [[nodiscard]] boost::asio::awaitable<std::expected<CompletionResult, error::TransportError>>
  complete_structured(http_client::AsyncClient& client,
                      StructuredCompletionRequest request,
                      std::shared_ptr<http_client::CancelSignal> cancel,
                      ProgressHook progress) const;

private:
  TransportSettings settings_;
};

// Completes `error` from a provider's JSON error document: the usage, response id, model (key
// masked) and finish reason it tells, each only where the error lacks one.
void absorb_document_facts(error::TransportError& error,
                           const nlohmann::json& document,
                           protocol::ApiProtocol protocol,
                           std::string_view api_key);

// Completes `error` from what the stream has seen: status, usage, response id, model and finish
// reason, each only where the error lacks one.
void with_observed(error::TransportError& error, const CompletionStream& stream);

}  // namespace ai_provider_adapters::api::wire
