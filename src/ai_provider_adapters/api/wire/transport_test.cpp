#include "ai_provider_adapters/api/wire/transport.hpp"

#include <thread>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_client/async_client.hpp"
#include "http_client/cancel_signal.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_model_api.hpp"
#include "testing/loopback_socket.hpp"

namespace ai_provider_adapters::api::wire {
namespace {

using error::TransportErrorCode;
using orrery_testing::FakeCloud;
using orrery_testing::StreamEnd;
using protocol::ApiProtocol;

constexpr std::string_view kKey = "sk-test-4242";
constexpr auto kShortLimit = std::chrono::milliseconds(400);

std::string chat_chunk(std::string_view content) {
  return nlohmann::json{
      {"id", "resp-1"}, {"model", "m-1"}, {"choices", {{{"delta", {{"content", content}}}}}}}
      .dump();
}

StructuredCompletionRequest chat_request(std::string endpoint) {
  StructuredCompletionRequest request;
  request.endpoint = std::move(endpoint);
  request.model = "m-1";
  request.api_key = std::string(kKey);
  ApiMessage message;
  message.role = "user";
  message.content = "hello";
  request.messages.push_back(std::move(message));
  return request;
}

TEST(ChatCompletionsTransport, StreamsAnAnswerWithHeadersAndProgress) {
  FakeCloud fake;
  const std::string text = orrery_testing::sse_text(orrery_testing::sse_events(
      {chat_chunk("Hel"), chat_chunk("lo sk-te"), chat_chunk("st-4242!"), "[DONE]"}));
  // Cut inside the first event and between the events.
  orrery_testing::serve_sse(fake, "/v1/chat/completions",
                            orrery_testing::split_at(text, {7, text.size() / 2}));
  const ChatCompletionsTransport transport;
  std::vector<std::string> progress;
  const auto result = transport.complete_structured_with_progress(
      chat_request(fake.base_url() + "/v1/"), nullptr,
      [&progress](std::string_view so_far) { progress.emplace_back(so_far); });
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // The key, split across two events, is masked once it is whole.
  EXPECT_EQ(result->text, "Hello ***!");
  EXPECT_EQ(progress, (std::vector<std::string>{"Hel", "Hello sk-te", "Hello ***!"}));
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->model, "m-1");
  EXPECT_EQ(result->response_id, "resp-1");

  const auto sent = fake.requests_to("/v1/chat/completions");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("accept"), "text/event-stream");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + std::string(kKey));
  const auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["model"], "m-1");
}

// Every failure of the exchange over real sockets, by the kind and text it must give.
TEST(ChatCompletionsTransport, ClassifiesEveryFailure) {
  FakeCloud fake;
  fake.close_without_answer(orrery_testing::exact("POST", "/close/chat/completions"));
  fake.stall(orrery_testing::exact("POST", "/stall/chat/completions"));
  orrery_testing::serve_sse(fake, "/silent/chat/completions", {chat_chunk("partial")},
                            StreamEnd::Stall);
  orrery_testing::serve_sse(
      fake, "/cut/chat/completions",
      {orrery_testing::sse_text(orrery_testing::sse_events({chat_chunk("a")}))}, StreamEnd::Abort);
  orrery_testing::serve_sse(
      fake, "/nodone/chat/completions",
      {orrery_testing::sse_text(orrery_testing::sse_events({chat_chunk("a")}))});
  fake.answer(orrery_testing::exact("POST", "/auth/chat/completions"),
              orrery_testing::FakeResponse::json(
                  401, R"({"error":{"message":"bad key )" + std::string(kKey) +
                           R"(","type":"auth_error"},"model":"m-9"})"));
  fake.answer(orrery_testing::exact("POST", "/gateway/chat/completions"),
              orrery_testing::FakeResponse{
                  502, {{"Content-Type", "text/html"}}, "<html><body>Bad Gateway</body></html>"});
  fake.stream(orrery_testing::exact("POST", "/slowhead/chat/completions"), 200, {},
              [](const orrery_testing::FakeRequest&, orrery_testing::StreamWriter& writer) {
                writer.pause(std::chrono::seconds(5));
              });

  struct Case {
    std::string_view name;
    std::string base;
    TransportErrorCode code;
    std::string prefix;  // the message starts with it
    std::optional<std::uint16_t> status;
    std::optional<bool> while_reading;
    std::optional<std::string> model;
  };
  const std::string port = std::to_string(orrery_testing::unused_loopback_port());
  const Case cases[] = {
      {"no listener", "http://127.0.0.1:" + port, TransportErrorCode::Disconnected,
       "API disconnected: ", std::nullopt, std::nullopt, std::nullopt},
      {"close without answer", fake.base_url() + "/close", TransportErrorCode::Provider,
       "API unavailable: ", std::nullopt, std::nullopt, std::nullopt},
      {"stall before the headers", fake.base_url() + "/stall", TransportErrorCode::Timeout,
       "API timed out before a response: ", std::nullopt, false, std::nullopt},
      {"stall after the headers", fake.base_url() + "/silent", TransportErrorCode::Timeout,
       "API timed out while reading the response: ", 200, true, std::nullopt},
      {"stall after an empty head", fake.base_url() + "/slowhead", TransportErrorCode::Timeout,
       "API timed out while reading the response: ", 200, true, std::nullopt},
      {"cut body", fake.base_url() + "/cut", TransportErrorCode::Disconnected,
       "API disconnected: ", 200, std::nullopt, "m-1"},
      {"no completion event", fake.base_url() + "/nodone", TransportErrorCode::Disconnected,
       "API stream ended before its completion event", 200, std::nullopt, "m-1"},
      {"401 with JSON", fake.base_url() + "/auth", TransportErrorCode::Provider,
       "API 401: auth_error: bad key ***", 401, std::nullopt, "m-9"},
      {"502 with HTML", fake.base_url() + "/gateway", TransportErrorCode::Provider,
       "API 502: provider error", 502, std::nullopt, std::nullopt},
  };
  const ChatCompletionsTransport transport(TransportSettings{.request_timeout = kShortLimit});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result =
        transport.complete_structured_with_progress(chat_request(c.base), nullptr, nullptr);
    ASSERT_FALSE(result.has_value());
    const auto& e = result.error();
    EXPECT_EQ(e.code, c.code) << e.message;
    EXPECT_TRUE(e.message.starts_with(c.prefix)) << e.message;
    EXPECT_EQ(e.message.find(kKey), std::string::npos) << e.message;
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.while_reading, c.while_reading);
    EXPECT_EQ(e.model, c.model);
  }
}

TEST(ChatCompletionsTransport, CancelEndsASilentStreamAndTheServerSeesTheHangUp) {
  FakeCloud fake;
  orrery_testing::HangupProbe probe;
  orrery_testing::serve_sse(fake, "/v1/chat/completions", {chat_chunk("partial")}, StreamEnd::Stall,
                            &probe);
  auto cancel = std::make_shared<http_client::CancelSignal>();
  const ChatCompletionsTransport transport;
  std::chrono::steady_clock::time_point raised;
  std::jthread canceller([&] {
    ASSERT_TRUE(fake.wait_for_requests(1, std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    raised = std::chrono::steady_clock::now();
    cancel->raise();
  });
  const auto result = transport.complete_structured_with_progress(
      chat_request(fake.base_url() + "/v1"), cancel, nullptr);
  const auto returned = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, TransportErrorCode::Canceled);
  EXPECT_EQ(result.error().message, "API request canceled");
  EXPECT_LT(returned - raised, std::chrono::milliseconds(50));
  const auto hung_up = probe.wait(std::chrono::seconds(5));
  ASSERT_TRUE(hung_up.has_value());
  EXPECT_LT(*hung_up - raised, std::chrono::milliseconds(50));

  // A signal raised before the call sends nothing.
  const std::size_t before = fake.requests().size();
  const auto again = transport.complete_structured_with_progress(
      chat_request(fake.base_url() + "/v1"), cancel, nullptr);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "API request canceled");
  EXPECT_EQ(fake.requests().size(), before);
}

TEST(ChatCompletionsTransport, StreamErrorsCarryTheFactsSeenBefore) {
  FakeCloud fake;
  const std::string text = orrery_testing::sse_text(orrery_testing::sse_events(
      {R"({"type":"message_start","message":{"id":"msg-1","model":"c-1","usage":{"input_tokens":12}}})",
       R"({"type":"error","error":{"type":"overloaded_error","message":"busy )" +
           std::string(kKey) + R"("}})"}));
  orrery_testing::serve_sse(fake, "/v1/messages", {text});
  StructuredCompletionRequest request = chat_request(fake.base_url() + "/v1");
  request.protocol = ApiProtocol::Messages;
  request.messages_max_tokens = 64;
  const auto result =
      ChatCompletionsTransport().complete_structured_with_progress(request, nullptr, nullptr);
  ASSERT_FALSE(result.has_value());
  const auto& e = result.error();
  EXPECT_EQ(e.code, TransportErrorCode::Provider);
  EXPECT_EQ(e.message, "API stream failed: overloaded_error: busy ***");
  EXPECT_EQ(e.status, 200);
  EXPECT_EQ(e.model, "c-1");
  EXPECT_EQ(e.response_id, "msg-1");
  EXPECT_EQ(e.finish_reason, "error");
  ASSERT_TRUE(e.usage.has_value());
  EXPECT_EQ(e.usage->input_tokens, 12u);
  const auto sent = fake.requests_to("/v1/messages");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("x-api-key"), kKey);
  EXPECT_EQ(sent[0].header("anthropic-version"), "2023-06-01");
}

TEST(ChatCompletionsTransport, ConfigRefusalsSendNothing) {
  FakeCloud fake;
  StructuredCompletionRequest request = chat_request(fake.base_url() + "/v1");
  request.protocol = ApiProtocol::Messages;  // no max_tokens
  const auto result =
      ChatCompletionsTransport().complete_structured_with_progress(request, nullptr, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, TransportErrorCode::Config);
  EXPECT_TRUE(fake.requests().empty());
}

TEST(ChatCompletionsTransport, AwaitedExchangeAnswersAndEndsWhenItsAwaiterIsCancelled) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  FakeCloud fake;
  orrery_testing::serve_sse(
      fake, "/ok/chat/completions",
      {orrery_testing::sse_text(orrery_testing::sse_events({chat_chunk("fine"), "[DONE]"}))});
  orrery_testing::HangupProbe probe;
  orrery_testing::serve_sse(fake, "/silent/chat/completions", {chat_chunk("partial")},
                            StreamEnd::Stall, &probe);
  http_client::AsyncClient client(http_client::AsyncClient::Options{.threads = 2});
  const ChatCompletionsTransport transport;
  asio::io_context io;

  const auto answered = orrery_testing::run_awaitable(
      io, transport.complete_structured(client, chat_request(fake.base_url() + "/ok"), nullptr,
                                        nullptr));
  ASSERT_TRUE(answered.has_value()) << answered.error().message;
  EXPECT_EQ(answered->text, "fine");

  // A timer wins the race; the exchange is cancelled and the server sees the hang-up at once.
  auto cancel = std::make_shared<http_client::CancelSignal>();
  std::chrono::steady_clock::time_point fired;
  auto race = [&]() -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
    auto timed = [&]() -> asio::awaitable<void> {
      co_await timer.async_wait(asio::use_awaitable);
      fired = std::chrono::steady_clock::now();
    };
    auto winner =
        co_await (transport.complete_structured(client, chat_request(fake.base_url() + "/silent"),
                                                cancel, nullptr) ||
                  timed());
    co_return static_cast<int>(winner.index());
  };
  EXPECT_EQ(orrery_testing::run_awaitable(io, race()), 1);
  EXPECT_TRUE(cancel->raised());
  const auto hung_up = probe.wait(std::chrono::seconds(5));
  ASSERT_TRUE(hung_up.has_value());
  EXPECT_LT(*hung_up - fired, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace ai_provider_adapters::api::wire
