#include "ai_provider_adapters/acp/session/session_shared.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "ai_provider_adapters/acp/session/grok_acp_session.hpp"

namespace ai_provider_adapters::acp::session {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr std::size_t kPipeReadBuffer = 8 * 1024;
constexpr std::string_view kUpdateMethod = "session/update";
constexpr std::string_view kMcpStatusSuffix = "/mcp/server_status";
constexpr std::string_view kCurrentModelUpdate = "current_model_update";
constexpr std::string_view kStatusInitializing = "initializing";

const json& member_or_null(const json& value, std::string_view name) {
  static const json kNull;
  if (!value.is_object()) {
    return kNull;
  }
  const auto it = value.find(name);
  return it == value.end() ? kNull : *it;
}

std::string text_or_empty(const json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

// The first of `names` that `value` has as a member (of any type), or null.
const json& first_member(const json& value, std::initializer_list<std::string_view> names) {
  static const json kNull;
  if (!value.is_object()) {
    return kNull;
  }
  for (std::string_view name : names) {
    if (auto it = value.find(name); it != value.end()) {
      return *it;
    }
  }
  return kNull;
}

void route_session_update(SessionShared& shared, const json& params) {
  const json& update =
      params.is_object() && params.contains("update") ? params.at("update") : params;
  const std::string kind = text_or_empty(member_or_null(update, "sessionUpdate"));
  const std::optional<std::string> current = shared.shared_session_id();
  if (kind == kAgentMessageChunk) {
    std::optional<std::string> chunk_session;
    if (params.is_object() && params.contains("sessionId")) {
      if (params.at("sessionId").is_string()) {
        chunk_session = params.at("sessionId").get<std::string>();
      }
    } else if (const json& id = member_or_null(update, "sessionId"); id.is_string()) {
      chunk_session = id.get<std::string>();
    }
    if (chunk_session && current && *chunk_session == *current && shared.prompt_capture.load()) {
      if (auto text = extract_agent_message_chunk(update)) {
        {
          std::lock_guard lock(shared.text_mu);
          shared.text_buffer += *text;
        }
        std::shared_ptr<ChunkChannel> channel;
        {
          std::lock_guard lock(shared.chunk_mu);
          channel = shared.chunks;
        }
        if (channel) {
          {
            std::lock_guard lock(channel->mu);
            channel->texts.push_back(std::move(*text));
          }
          channel->arrived.notify_waiters();
        }
      }
    }
  } else {
    const std::optional<std::string> event_session = mcp_event_session_id(params, update);
    if (event_session && current && *event_session == *current) {
      if (kind == kCurrentModelUpdate) {
        const json& model = member_or_null(update, "currentModelId");
        shared.observations.set_model(model.is_string() &&
                                              !model.get_ref<const std::string&>().empty()
                                          ? std::optional<std::string>(model.get<std::string>())
                                          : std::nullopt);
      }
      std::function<void(const json&)> observer;
      {
        std::shared_lock lock(shared.observations.observer_mu);
        observer = shared.observations.observer;
      }
      if (observer) {
        observer(update);
      }
    }
  }
  if (kind.find("mcp") != std::string::npos || kind.find("server") != std::string::npos) {
    const json& name = first_member(update, {"serverName", "name", "server"});
    if (name.is_string()) {
      record_mcp_status(shared, mcp_event_session_id(params, update), name.get<std::string>(),
                        text_or_empty(member_or_null(update, "status")));
    }
  }
}

void handle_notification(SessionShared& shared, const json& message) {
  const std::string& method = message.at("method").get_ref<const std::string&>();
  const json& params = member_or_null(message, "params");
  if (method == kUpdateMethod) {
    route_session_update(shared, params);
    return;
  }
  if (method.size() >= kMcpStatusSuffix.size() &&
      std::string_view(method).substr(method.size() - kMcpStatusSuffix.size()) ==
          kMcpStatusSuffix) {
    const json& name = first_member(params, {"server", "name", "serverName"});
    record_mcp_status(shared, mcp_event_session_id(params, params), text_or_empty(name),
                      text_or_empty(member_or_null(params, "status")));
  }
}

void deliver_reply(SessionShared& shared, const json& message) {
  const auto id = msg_id_u64(message);
  if (!id) {
    return;
  }
  std::shared_ptr<ReplySlot> slot;
  {
    std::lock_guard lock(shared.pending_mu);
    auto it = shared.pending.find(*id);
    if (it == shared.pending.end()) {
      return;
    }
    slot = std::move(it->second);
    shared.pending.erase(it);
  }
  if (message.contains("error")) {
    slot->deliver(std::unexpected(reply_error(message)));
  } else {
    slot->deliver(message.at("result"));
  }
}

asio::awaitable<void> answer_agent_request(std::shared_ptr<SessionShared> shared,
                                           const json& message) {
  PermissionHandler handler;
  {
    std::shared_lock lock(shared->handler_mu);
    handler = shared->handler;
  }
  const json result = handle_server_request(message.at("method").get_ref<const std::string&>(),
                                            member_or_null(message, "params"), handler,
                                            shared->vendor_extension_prefix);
  const json answer{{"id", message.at("id")}, {"jsonrpc", kJsonRpcVersion}, {"result", result}};
  if (auto line = encode_line(answer, kEncodeFrameFormat)) {
    (void)co_await write_line(shared, std::move(*line), kWriteFrameFormat);
  }
}

// Handles one line; false when the line ends the output (not UTF-8).
asio::awaitable<bool> handle_line(std::shared_ptr<SessionShared> shared, const std::string& line) {
  json message;
  switch (classify_line(line, message)) {
    case FrameKind::End:
      co_return false;
    case FrameKind::Skip:
      break;
    case FrameKind::Reply:
      deliver_reply(*shared, message);
      break;
    case FrameKind::AgentRequest:
      co_await answer_agent_request(shared, message);
      break;
    case FrameKind::Notification:
      handle_notification(*shared, message);
      break;
  }
  co_return true;
}

}  // namespace

void ReplySlot::deliver(ReplyResult result) {
  {
    std::lock_guard lock(mu);
    if (value || dropped) {
      return;
    }
    value = std::move(result);
  }
  ready.notify_or_keep();
}

void ReplySlot::drop() {
  {
    std::lock_guard lock(mu);
    if (value) {
      return;
    }
    dropped = true;
  }
  ready.notify_or_keep();
}

void SessionObservations::set_model(std::optional<std::string> value) {
  std::lock_guard lock(model_mu);
  model = std::move(value);
}

SessionShared::SessionShared(const asio::any_io_executor& executor_in,
                             AgentWaits waits_in,
                             std::string vendor_extension_prefix_in,
                             PermissionHandler handler_in)
    : executor(executor_in),
      waits(waits_in),
      vendor_extension_prefix(std::move(vendor_extension_prefix_in)),
      write_lock(executor_in),
      handler(std::move(handler_in)) {}

SessionShared::~SessionShared() {
  for (auto& [id, slot] : pending) {
    slot->drop();
  }
}

std::optional<std::string> SessionShared::shared_session_id() {
  std::lock_guard lock(session_id_mu);
  return session_id;
}

asio::awaitable<SlotWait> wait_slot(std::shared_ptr<ReplySlot> slot,
                                    std::chrono::steady_clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto waiter = std::make_shared<process_exec::Waiter>(executor);
    slot->ready.add(waiter);
    {
      std::lock_guard lock(slot->mu);
      if (slot->value) {
        co_return SlotWait::Delivered;
      }
      if (slot->dropped) {
        co_return SlotWait::Dropped;
      }
    }
    if (!co_await waiter->wait_until(deadline)) {
      std::lock_guard lock(slot->mu);
      co_return slot->value ? SlotWait::Delivered : SlotWait::TimedOut;
    }
  }
}

ReplyResult take_slot_value(ReplySlot& slot) {
  std::lock_guard lock(slot.mu);
  return std::move(*slot.value);
}

asio::awaitable<std::expected<void, AcpError>> write_line(std::shared_ptr<SessionShared> shared,
                                                          std::string line,
                                                          std::string_view failure_format) {
  auto guard = co_await shared->write_lock.acquire();
  boost::system::error_code ec;
  if (!shared->stdin_writer) {
    ec = asio::error::broken_pipe;
  } else {
    co_await asio::async_write(*shared->stdin_writer, asio::buffer(line),
                               asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) {
    co_return std::unexpected(make_acp_error(
        AcpErrorKind::Transport, fmt::format(fmt::runtime(failure_format), ec.message())));
  }
  co_return std::expected<void, AcpError>{};
}

void record_mcp_status(SessionShared& shared,
                       const std::optional<std::string>& event_session_id,
                       const std::string& server,
                       const std::string& status) {
  if (server.empty() || status.empty() || status == kStatusInitializing || !event_session_id) {
    return;
  }
  {
    std::lock_guard lock(shared.mcp_mu);
    if (shared.mcp.session_id && *shared.mcp.session_id != *event_session_id) {
      return;
    }
    shared.mcp.statuses[{*event_session_id, server}] = status;
  }
  shared.mcp_signal.notify_waiters();
}

asio::awaitable<void> read_agent_output(std::shared_ptr<SessionShared> shared,
                                        std::unique_ptr<asio::posix::stream_descriptor> output) {
  LineSplitter lines;
  char buffer[kPipeReadBuffer];
  bool open = true;
  while (open) {
    boost::system::error_code ec;
    const std::size_t n = co_await output->async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) {
      if (auto last = lines.finish()) {
        (void)co_await handle_line(shared, *last);
      }
      break;
    }
    lines.feed(std::string_view(buffer, n));
    while (auto line = lines.next_line()) {
      if (!co_await handle_line(shared, *line)) {
        open = false;
        break;
      }
    }
  }
  output.reset();
  shared->stdout_closed = true;
  std::map<std::uint64_t, std::shared_ptr<ReplySlot>> pending;
  {
    std::lock_guard lock(shared->pending_mu);
    pending.swap(shared->pending);
  }
  for (auto& [id, slot] : pending) {
    slot->deliver(
        std::unexpected(make_acp_error(AcpErrorKind::Transport, std::string(kStdoutClosed))));
  }
  shared->mcp_signal.notify_waiters();
}

asio::awaitable<void> drain_agent_stderr(std::unique_ptr<asio::posix::stream_descriptor> errors) {
  char buffer[kPipeReadBuffer];
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await errors->async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) {
      co_return;
    }
  }
}

}  // namespace ai_provider_adapters::acp::session
