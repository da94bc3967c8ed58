// Releasing what one binding holds, and everything that runs on a runtime.

#include "local_runtime/runtime/release.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "local_runtime/runtime.hpp"
#include "local_runtime/runtime/handle_families.hpp"

namespace local_runtime::runtime {
namespace {

namespace asio = boost::asio;
using hand_files::HandFileError;

std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    out += out.empty() ? "" : "; ";
    out += t;
  }
  return out;
}

// Runs every task concurrently on the calling coroutine's executor and waits for all of them.
// Gives the results in the order of `tasks`.
template <typename T>
asio::awaitable<std::vector<T>> run_all(std::vector<asio::awaitable<T>> tasks) {
  struct State {
    std::mutex mu;  // guards results and remaining
    std::vector<std::optional<T>> results;
    std::size_t remaining = 0;
    std::shared_ptr<asio::steady_timer> done;
  };
  auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<State>();
  state->results.resize(tasks.size());
  state->remaining = tasks.size();
  state->done =
      std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  if (!tasks.empty()) {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      asio::co_spawn(
          executor,
          [](std::shared_ptr<State> s, std::size_t index,
             asio::awaitable<T> task) -> asio::awaitable<void> {
            T result = co_await std::move(task);
            std::lock_guard lock(s->mu);
            s->results[index] = std::move(result);
            if (--s->remaining == 0) {
              asio::post(s->done->get_executor(), [timer = s->done] { timer->cancel(); });
            }
          }(state, i, std::move(tasks[i])),
          asio::detached);
    }
    while (true) {
      {
        std::lock_guard lock(state->mu);
        if (state->remaining == 0) {
          break;
        }
      }
      co_await state->done->async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
  std::vector<T> out;
  for (auto& r : state->results) {
    out.push_back(std::move(*r));
  }
  co_return out;
}

}  // namespace

asio::awaitable<std::expected<nlohmann::json, HandFileError>>
LocalRuntime::execute_hand_mcp_authorized(std::string /*owner*/,
                                          nlohmann::json /*args*/,
                                          orrery_protocol::hand::Authority /*authority*/) {
  co_return std::unexpected(HandFileError{std::string(hand_mcp::kUnavailable),
                                          std::string(hand_mcp::kUnavailableMessage)});
}

asio::awaitable<std::expected<config::JsonValue, HandFileError>> LocalRuntime::close_mcp_owner(
    std::string owner, bool binding) {
  co_return co_await mcp_.close_matching(std::move(owner), binding);
}

asio::awaitable<std::expected<config::JsonValue, HandFileError>> LocalRuntime::close_lsp_owner(
    std::string owner, bool binding) {
  co_return co_await lsp_.close_matching(std::move(owner), binding);
}

asio::awaitable<std::expected<void, HandFileError>> LocalRuntime::close_browser_binding(
    std::string binding) {
  auto sessions = browser_.snapshot([&binding](const hand_browser::BrowserSession& s) {
    return orrery_protocol::hand::command_belongs_to_binding(s.owner, binding);
  });
  for (auto& session : sessions) {
    auto closed = co_await browser_.close(std::move(session));
    if (!closed) {
      co_return std::unexpected(std::move(closed.error()));
    }
  }
  co_return std::expected<void, HandFileError>();
}

asio::awaitable<std::expected<void, HandFileError>> LocalRuntime::close_all_browsers() {
  auto sessions = browser_.snapshot([](const hand_browser::BrowserSession&) { return true; });
  for (auto& session : sessions) {
    auto closed = co_await browser_.close(std::move(session));
    if (!closed) {
      co_return std::unexpected(std::move(closed.error()));
    }
  }
  co_return std::expected<void, HandFileError>();
}

asio::awaitable<std::expected<void, RuntimeError>> LocalRuntime::cancel_hand_commands(
    std::string binding) {
  std::vector<std::pair<std::string, std::string>> selected;
  {
    std::lock_guard lock(inner_mu_);
    for (const auto& [id, record] : inner_.commands) {
      if (record.hand && record.owner &&
          orrery_protocol::hand::command_belongs_to_binding(*record.owner, binding)) {
        selected.emplace_back(id, *record.owner);
      }
    }
  }
  for (auto& [id, owner] : selected) {
    auto stopped = co_await stop_hand_command(std::move(id), std::move(owner));
    if (!stopped) {
      co_return std::unexpected(std::move(stopped.error()));
    }
  }
  co_return std::expected<void, RuntimeError>();
}

asio::awaitable<std::expected<void, RuntimeError>> LocalRuntime::cancel_hand_binding(
    std::string binding) {
  std::vector<std::string> failures;
  for (const HandleFamily& family : handle_families()) {
    if (auto failure = co_await family.release_binding(*this, binding)) {
      failures.push_back(std::move(*failure));
    }
  }
  if (failures.empty()) {
    co_return std::expected<void, RuntimeError>();
  }
  co_return std::unexpected(make_runtime_error(RuntimeErrorCode::StopUnconfirmed, join(failures)));
}

asio::awaitable<void> LocalRuntime::cancel_running() {
  for (const HandleFamily& family : handle_families()) {
    if (family.release_all == nullptr) {
      continue;
    }
    if (auto failure = co_await family.release_all(*this)) {
      report(fmt::format(fmt::runtime(family.cleanup_failed_format), *failure));
    }
  }
}

asio::awaitable<std::expected<void, RuntimeError>> LocalRuntime::stop_all_hand_commands() {
  std::vector<std::pair<std::string, std::string>> selected;
  {
    std::lock_guard lock(inner_mu_);
    for (const auto& [id, record] : inner_.commands) {
      if (record.hand) {
        selected.emplace_back(id, record.owner.value_or(""));
      }
    }
  }
  std::vector<asio::awaitable<std::expected<CommandView, RuntimeError>>> stops;
  for (auto& [id, owner] : selected) {
    stops.push_back(stop_hand_command(id, owner));
  }
  auto results = co_await run_all(std::move(stops));
  std::vector<std::string> failures;
  for (const auto& r : results) {
    if (!r) {
      failures.push_back(r.error().message);
    }
  }
  if (failures.empty()) {
    co_return std::expected<void, RuntimeError>();
  }
  co_return std::unexpected(make_runtime_error(RuntimeErrorCode::StopUnconfirmed, join(failures)));
}

asio::awaitable<std::vector<std::string>> release_runtime(std::shared_ptr<LocalRuntime> runtime) {
  std::vector<const HandleFamily*> steps;
  for (const HandleFamily& family : handle_families()) {
    if (family.runtime_step > 0) {
      steps.push_back(&family);
    }
  }
  std::sort(steps.begin(), steps.end(), [](const HandleFamily* a, const HandleFamily* b) {
    return a->runtime_step < b->runtime_step;
  });
  std::vector<std::string> failures;
  for (const HandleFamily* family : steps) {
    if (auto failure = co_await family->release_runtime(*runtime)) {
      failures.push_back(std::move(*failure));
    }
  }
  co_await runtime->cancel_running();
  co_return failures;
}

}  // namespace local_runtime::runtime
