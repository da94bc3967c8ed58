#include "ai_provider_adapters/codex/rpc.hpp"

#include <array>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

namespace ai_provider_adapters::codex::rpc {

namespace asio = boost::asio;
using nlohmann::json;

asio::awaitable<std::expected<void, std::error_code>> write_line(
    asio::posix::stream_descriptor& writer, std::string_view bytes) {
  static constexpr char kLineFeed = '\n';
  const bool add_line_feed = bytes.empty() || bytes.back() != '\n';
  // One gathering write of the message and its line end; async_write retries partial writes
  // and fails with write-zero when the pipe accepts nothing.
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(bytes.data(), bytes.size()),
                                                  asio::buffer(&kLineFeed, add_line_feed ? 1 : 0)};
  boost::system::error_code ec;
  co_await asio::async_write(writer, buffers, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    co_return std::unexpected(std::error_code(ec));
  }
  co_return std::expected<void, std::error_code>{};
}

json interactive_reverse_reply(const json& id, std::string_view method, std::string_view refusal) {
  if (method == kToolCall) {
    return {{"id", id},
            {"result",
             {{"contentItems", json::array({{{"text", refusal}, {"type", kInputText}}})},
              {"success", false}}}};
  }
  if (method == kCommandApproval || method == kFileChangeApproval) {
    return {{"id", id}, {"result", {{"decision", kDecline}}}};
  }
  return {{"error",
           {{"code", kMethodNotFoundCode},
            {"message", std::string(kMethodNotFoundPrefix) + std::string(method)}}},
          {"id", id}};
}

}  // namespace ai_provider_adapters::codex::rpc
