#include "ai_provider_adapters/api/wire/transport.hpp"

#include <atomic>
#include <utility>

#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/api/connection.hpp"
#include "ai_provider_adapters/api/wire/body.hpp"
#include "base/js/utf8.hpp"
#include "base/text.hpp"
#include "base/utf8_lossy.hpp"
#include "http_client/async_client.hpp"
#include "http_client/cancel_signal.hpp"
#include "http_client/client.hpp"

namespace ai_provider_adapters::api::wire {
namespace {

using Json = nlohmann::json;
using error::TransportError;
using error::TransportErrorCode;

// The most of a refusal's body kept for its error document.
constexpr std::size_t kRefusalBodyLimit = std::size_t{1} << 20;

TransportError canceled_error() {
  return error::make_transport_error(TransportErrorCode::Canceled, std::string(kCanceled));
}

bool success_status(long status) {
  return status >= 200 && status <= 299;
}

// An HTTP client failure as the wire reports it; `head_arrived` is the phase.
TransportError classify_failure(const http_client::HttpError& failure, bool head_arrived) {
  const std::string& detail = failure.detail.empty() ? failure.message : failure.detail;
  if (failure.code == http_client::HttpErrorCode::TimedOut) {
    TransportError out = error::make_transport_error(
        TransportErrorCode::Timeout,
        fmt::format(fmt::runtime(kTimedOutFormat),
                    head_arrived ? kPhaseWhileReading : kPhaseBeforeResponse, detail));
    out.while_reading = head_arrived;
    return out;
  }
  // A connection that failed, and every failure once the answer had begun (a broken body), is a
  // disconnection; so is a request that could not be formed, since nothing was sent.
  if (failure.code == http_client::HttpErrorCode::ConnectFailed || head_arrived ||
      failure.code == http_client::HttpErrorCode::InvalidRequest) {
    return error::make_transport_error(TransportErrorCode::Disconnected,
                                       std::string(kDisconnectedPrefix) + detail);
  }
  return error::make_transport_error(TransportErrorCode::Provider,
                                     std::string(kUnavailablePrefix) + detail);
}

// The provider error of a status outside 2xx, from its body.
TransportError refusal_error(long status,
                             std::string_view body,
                             protocol::ApiProtocol protocol,
                             std::string_view api_key) {
  const std::string text = base::utf8_lossy::decode(body);
  Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) {
    document = nullptr;
  }
  const std::string masked = error::redact_text(error::provider_error_text(document), api_key);
  TransportError out = error::make_transport_error(
      TransportErrorCode::Provider,
      fmt::format(fmt::runtime(kStatusFormat), status,
                  base::first_code_points(masked, error::kProviderTextLimit)));
  out.status = static_cast<std::uint16_t>(status);
  absorb_document_facts(out, document, protocol, api_key);
  return out;
}

}  // namespace

void absorb_document_facts(TransportError& error,
                           const Json& document,
                           protocol::ApiProtocol protocol,
                           std::string_view api_key) {
  if (!document.is_object()) {
    return;
  }
  CompletionStream facts;
  facts.observe(protocol, document);
  for (const char* key : {"error", "response", "message"}) {
    const auto member = document.find(key);
    if (member != document.end() && member->is_object()) {
      facts.observe(protocol, *member);
    }
  }
  if (!error.usage && facts.usage() && !facts.usage()->empty()) {
    error.usage = facts.usage();
  }
  if (!error.response_id && facts.response_id()) {
    error.response_id = error::redact_text(*facts.response_id(), api_key);
  }
  if (!error.model && facts.model()) {
    error.model = error::redact_text(*facts.model(), api_key);
  }
  if (!error.finish_reason) {
    error.finish_reason = facts.finish_reason();
  }
}

void with_observed(TransportError& error, const CompletionStream& stream) {
  if (!error.status) {
    error.status = stream.status();
  }
  if (!error.usage && stream.usage() && !stream.usage()->empty()) {
    error.usage = stream.usage();
  }
  if (!error.response_id) {
    error.response_id = stream.response_id();
  }
  if (!error.model) {
    error.model = stream.model();
  }
  if (!error.finish_reason) {
    error.finish_reason = stream.finish_reason();
  }
}

SseReader::SseReader(protocol::ApiProtocol protocol, std::string api_key, ProgressHook progress)
    : protocol_(protocol), api_key_(std::move(api_key)), progress_(std::move(progress)) {}

bool SseReader::push(std::string_view chunk) {
  if (error_ || stream_.done()) {
    return false;
  }
  auto framed = parser_.push(chunk, [this](std::string_view data) {
    const std::string_view trimmed = base::js::trim_unicode(data);
    if (trimmed.empty()) {
      return true;
    }
    const std::size_t before = stream_.text().size();
    if (auto applied = stream_.event(protocol_, trimmed); !applied) {
      error_ = std::move(applied.error());
      return false;
    }
    if (progress_ && stream_.text().size() > before) {
      report_progress(before);
    }
    return !stream_.done();
  });
  if (!framed && !error_) {
    error_ = std::move(framed.error());
  }
  if (error_) {
    with_observed(*error_, stream_);
    return false;
  }
  return !stream_.done();
}

void SseReader::report_progress(std::size_t grown_from) {
  const std::string& text = stream_.text();
  if (!api_key_.empty() && !key_in_text_) {
    // Only the grown end (and the key's length before it) can hold a first occurrence, so the
    // whole text is not searched again for every event.
    const std::size_t from = grown_from >= api_key_.size() ? grown_from - api_key_.size() + 1 : 0;
    key_in_text_ = std::string_view(text).substr(from).find(api_key_) != std::string_view::npos;
  }
  if (key_in_text_) {
    progress_(error::redact_text(text, api_key_));
  } else {
    progress_(text);
  }
}

std::expected<CompletionResult, TransportError> SseReader::finish() && {
  if (error_) {
    return std::unexpected(std::move(*error_));
  }
  auto result = std::move(stream_).finish();
  if (!result) {
    with_observed(result.error(), stream_);
    return result;
  }
  result->text = error::redact_text(result->text, api_key_);
  return result;
}

ChatCompletionsTransport::ChatCompletionsTransport(TransportSettings settings)
    : settings_(settings) {}

std::expected<CompletionResult, TransportError> ChatCompletionsTransport::complete_payload(
    const ApiConnection& connection,
    const Json& body,
    const std::shared_ptr<http_client::CancelSignal>& cancel,
    const ProgressHook& progress) const {
  using Result = std::expected<CompletionResult, TransportError>;
  const auto finish = [&connection](TransportError error) -> Result {
    error.redact(connection.api_key);
    return std::unexpected(std::move(error));
  };
  const auto finish_reader = [&finish](SseReader&& done) -> Result {
    auto result = std::move(done).finish();
    if (!result) {
      return finish(std::move(result.error()));
    }
    return result;
  };
  if (cancel && cancel->raised()) {
    return finish(canceled_error());
  }
  http_client::Request request;
  request.method = "POST";
  request.url = connection.url;
  request.headers.emplace_back(kContentTypeHeader, kJsonContentType);
  request.headers.emplace_back(kAcceptHeader, kEventStream);
  for (auto& header : connection::authentication_headers(connection.protocol, connection.api_key)) {
    request.headers.push_back(std::move(header));
  }
  request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  request.timeout = settings_.request_timeout;
  request.cancel_signal = cancel;

  long status = 0;
  std::string refusal_body;
  SseReader reader(connection.protocol, connection.api_key, progress);
  bool reader_stopped = false;
  request.on_head = [&status, &reader](long head_status, const std::vector<http_client::Header>&) {
    status = head_status;
    if (success_status(status)) {
      reader.stream().set_status(static_cast<std::uint16_t>(status));
    }
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    if (!success_status(status)) {
      const std::size_t room = kRefusalBodyLimit - std::min(kRefusalBodyLimit, refusal_body.size());
      refusal_body.append(piece.substr(0, room));
      return true;
    }
    reader_stopped = !reader.push(piece);
    return !reader_stopped;
  };
  auto answer = http_client::perform(request);
  if (reader_stopped) {
    // The stream ended the transfer itself: done, or failed.
    return finish_reader(std::move(reader));
  }
  if (!answer) {
    if (cancel && cancel->raised()) {
      return finish(canceled_error());
    }
    TransportError error = classify_failure(answer.error(), status != 0);
    if (status != 0) {
      error.status = static_cast<std::uint16_t>(status);
    }
    if (status != 0 && success_status(status)) {
      with_observed(error, reader.stream());
    }
    return finish(std::move(error));
  }
  if (!success_status(answer->status)) {
    return finish(
        refusal_error(answer->status, refusal_body, connection.protocol, connection.api_key));
  }
  return finish_reader(std::move(reader));
}

std::expected<CompletionResult, TransportError>
ChatCompletionsTransport::complete_structured_with_progress(
    const StructuredCompletionRequest& request,
    const std::shared_ptr<http_client::CancelSignal>& cancel,
    const ProgressHook& progress) const {
  if (cancel && cancel->raised()) {
    return std::unexpected(canceled_error());
  }
  auto body = structured_body(request);
  if (!body) {
    body.error().redact(request.api_key);
    return std::unexpected(std::move(body.error()));
  }
  const ApiConnection connection{request.protocol, protocol_url(request.endpoint, request.protocol),
                                 request.api_key};
  return complete_payload(connection, *body, cancel, progress);
}

std::expected<CompletionResult, TransportError> ChatCompletionsTransport::complete_with_progress(
    const CompletionRequest& request,
    const std::shared_ptr<http_client::CancelSignal>& cancel,
    const ProgressHook& progress) const {
  return complete_structured_with_progress(request.structured(), cancel, progress);
}

boost::asio::awaitable<std::expected<CompletionResult, TransportError>>
ChatCompletionsTransport::complete_structured(http_client::AsyncClient& client,
                                              StructuredCompletionRequest request,
                                              std::shared_ptr<http_client::CancelSignal> cancel,
                                              ProgressHook progress) const {
  std::optional<std::expected<CompletionResult, TransportError>> out;
  if (!cancel) {
    cancel = std::make_shared<http_client::CancelSignal>();
  }
  co_await client.run_cancellable([&](http_client::CancelSignal& abandoned) {
    // The awaiting operation's cancellation raises the caller's signal too, so the waiting
    // request wakes at once.
    const auto relay = abandoned.subscribe([cancel] { cancel->raise(); });
    out = complete_structured_with_progress(request, cancel, progress);
    abandoned.unsubscribe(relay);
  });
  co_return std::move(*out);
}

}  // namespace ai_provider_adapters::api::wire
