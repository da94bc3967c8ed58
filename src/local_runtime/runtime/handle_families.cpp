#include "local_runtime/runtime/handle_families.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_runtime/runtime.hpp"
#include "local_runtime/runtime/release.hpp"

namespace local_runtime::runtime {
namespace {

namespace asio = boost::asio;

// The failure text of a family result whose error displays itself.
template <typename Result>
std::optional<std::string> failure_of(const Result& result) {
  if (result) {
    return std::nullopt;
  }
  return result.error().display();
}

ReleaseStep mcp_binding(LocalRuntime& rt, std::string binding) {
  co_return failure_of(co_await rt.close_mcp_owner(std::move(binding), true));
}
ReleaseStep mcp_all(LocalRuntime& rt) {
  co_return failure_of(co_await rt.close_mcp_owner("", false));
}

ReleaseStep lsp_binding(LocalRuntime& rt, std::string binding) {
  co_return failure_of(co_await rt.close_lsp_owner(std::move(binding), true));
}
ReleaseStep lsp_all(LocalRuntime& rt) {
  co_return failure_of(co_await rt.close_lsp_owner("", false));
}

ReleaseStep websocket_binding(LocalRuntime& rt, std::string binding) {
  co_return failure_of(co_await rt.websockets().close_matching(std::move(binding), true));
}
ReleaseStep websocket_all(LocalRuntime& rt) {
  co_return failure_of(co_await rt.websockets().close_matching("", false));
}

ReleaseStep sse_binding(LocalRuntime& rt, std::string binding) {
  co_return failure_of(co_await rt.sse().close_matching(std::move(binding), true));
}
ReleaseStep sse_all(LocalRuntime& rt) {
  co_return failure_of(co_await rt.sse().close_matching("", false));
}

ReleaseStep watch_binding(LocalRuntime& rt, std::string binding) {
  co_return failure_of(rt.close_file_watch_binding(binding));
}
ReleaseStep watch_all(LocalRuntime& rt) {
  co_return failure_of(rt.close_file_watch_owner(""));
}

// In-flight calls are only told to stop; they leave the registry when they end.
ReleaseStep calls_binding(LocalRuntime& rt, std::string binding) {
  if (binding.empty()) {
    rt.io_calls().cancel("");
  } else {
    rt.io_calls().cancel_binding(binding);
  }
  co_return std::nullopt;
}
ReleaseStep calls_all(LocalRuntime& rt) {
  rt.io_calls().cancel("");
  co_return std::nullopt;
}

ReleaseStep browser_binding(LocalRuntime& rt, std::string binding) {
  co_return failure_of(co_await rt.close_browser_binding(std::move(binding)));
}
ReleaseStep browser_runtime(LocalRuntime& rt) {
  co_return failure_of(co_await rt.close_all_browsers());
}

ReleaseStep desktop_binding(LocalRuntime& rt, std::string binding) {
  co_return failure_of(co_await rt.desktop().release(std::move(binding), true));
}
ReleaseStep desktop_runtime(LocalRuntime& rt) {
  co_return failure_of(co_await rt.desktop().release("", true));
}

ReleaseStep commands_binding(LocalRuntime& rt, std::string binding) {
  auto stopped = co_await rt.cancel_hand_commands(std::move(binding));
  co_return stopped ? std::nullopt : std::optional<std::string>(stopped.error().message);
}
// Every command, client and Dezi alike, is cancelled without confirmation.
ReleaseStep commands_all(LocalRuntime& rt) {
  std::vector<process_exec::CommandSession> sessions;
  {
    auto inner = rt.lock();
    for (const auto& [_, record] : inner->commands) {
      sessions.push_back(record.session);
    }
  }
  for (auto& session : sessions) {
    (void)co_await session.cancel();
  }
  co_return std::nullopt;
}
ReleaseStep commands_runtime(LocalRuntime& rt) {
  auto stopped = co_await rt.stop_all_hand_commands();
  co_return stopped ? std::nullopt : std::optional<std::string>(stopped.error().message);
}

const HandleFamily kFamilies[] = {
    {"mcp", mcp_binding, mcp_all, kMcpCleanupFailedFormat, 0, nullptr},
    {"lsp", lsp_binding, lsp_all, kLspCleanupFailedFormat, 0, nullptr},
    {"websocket", websocket_binding, websocket_all, kWebSocketCleanupFailedFormat, 0, nullptr},
    {"sse", sse_binding, sse_all, kSseCleanupFailedFormat, 0, nullptr},
    {"file-watch", watch_binding, watch_all, kWatchCleanupFailedFormat, 0, nullptr},
    {"io-calls", calls_binding, calls_all, "", 0, nullptr},
    {"browser", browser_binding, nullptr, "", 2, browser_runtime},
    {"desktop", desktop_binding, nullptr, "", 1, desktop_runtime},
    {"commands", commands_binding, commands_all, "", 3, commands_runtime},
};

}  // namespace

std::span<const HandleFamily> handle_families() {
  return kFamilies;
}

}  // namespace local_runtime::runtime
