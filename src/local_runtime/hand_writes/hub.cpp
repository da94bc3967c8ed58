#include "local_runtime/hand_writes/hub.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/time.hpp"

namespace local_runtime::hand_writes {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Json = nlohmann::json;

constexpr std::string_view kRunMarker = "\nrun:";
constexpr std::size_t kWriterFieldChars = 200;

struct Hub {
  // Stamps the last writes. The hub is process-wide, so it owns the process's clock.
  const base::Clock& clock = base::system_clock();
  std::mutex mu;  // guards everything below
  std::deque<fs::path> last_order;
  std::deque<std::string> run_order;
  std::deque<HandWriteEvent> events;  // the last kEventCapacity events
  std::uint64_t events_sent = 0;      // sequence number of the next event
  std::size_t subscribers = 0;
  std::unordered_map<std::uint64_t, std::pair<fs::path, Writer>> tool_windows;
  std::unordered_map<std::uint64_t, std::pair<fs::path, Writer>> command_windows;
  std::map<fs::path, LastWrite> last_writes;
  std::unordered_map<std::string, NodeRef> run_nodes;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::function<void()>> wakers;  // receivers waiting for an event
  std::uint64_t next_waker = 0;
};

// Created on first use and never freed: windows may end during static destruction.
Hub& hub() {
  static Hub* instance = new Hub();
  return *instance;
}

thread_local std::optional<NodeRef> tls_current_node;

void send_locked(Hub& h, HandWriteEvent event) {
  if (h.subscribers == 0) {
    ++h.events_sent;  // dropped: nobody listens
    return;
  }
  h.events.push_back(std::move(event));
  ++h.events_sent;
  for (auto& [_, wake] : h.wakers) {
    wake();  // posts to the receiver's executor; never blocks
  }
  while (h.events.size() > kEventCapacity) {
    h.events.pop_front();
  }
}

void keep_last_locked(Hub& h, const fs::path& path, LastWrite last) {
  auto [it, inserted] = h.last_writes.insert_or_assign(path, std::move(last));
  if (inserted) {
    h.last_order.push_back(path);
    if (h.last_order.size() > kLastWritesCapacity) {
      h.last_writes.erase(h.last_order.front());
      h.last_order.pop_front();
    }
  }
}

Writer writer_locked(Hub& h, std::string_view run, std::string_view tool) {
  Writer out;
  const std::size_t marker = run.find(kRunMarker);
  out.run =
      std::string(marker == std::string_view::npos ? run : run.substr(marker + kRunMarker.size()));
  if (tls_current_node) {
    out.node = tls_current_node;
  } else if (auto it = h.run_nodes.find(out.run); it != h.run_nodes.end()) {
    out.node = it->second;
  }
  out.tool = std::string(tool);
  return out;
}

WriteGuard open_locked(Hub& h, const std::vector<fs::path>& paths, const Writer& w, bool command) {
  std::vector<std::uint64_t> ids;
  for (const auto& p : paths) {
    fs::path path = resolved(p);
    const std::uint64_t id = ++h.next_id;
    if (command) {
      h.command_windows[id] = {path, w};
      send_locked(h, WindowBeginEvent{id, path, w});
    } else {
      h.tool_windows[id] = {path, w};
      send_locked(h, BeginEvent{id, path, w});
    }
    ids.push_back(id);
  }
  return WriteGuard(std::move(ids), command);
}

std::string first_chars(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  std::size_t chars = 0;
  while (i < text.size() && chars < count) {
    const auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  return text.substr(0, std::min(i, text.size()));
}

std::optional<std::string> usable(const Json& value, std::string_view key) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  const auto it = value.find(std::string(key));
  if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return first_chars(it->get_ref<const std::string&>(), kWriterFieldChars);
}

bool lies_under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) {
      continue;
    }
    if (p == path.end() || *p != *r) {
      return false;
    }
  }
  return true;
}

}  // namespace

Json Writer::to_json() const {
  Json out = Json::object();
  out["run"] = run;
  out["tool"] = tool;
  if (node) {
    out["orreryRunId"] = node->run_id;
    out["node"] = node->node;
  }
  if (worker) {
    out["worker"] = *worker;
  }
  if (task_id) {
    out["taskId"] = *task_id;
  }
  return out;
}

Writer Writer::from_json(const Json& value) {
  Writer out;
  out.run = usable(value, "run").value_or("");
  out.tool = usable(value, "tool").value_or("");
  if (auto node = usable(value, "node")) {
    out.node = NodeRef{usable(value, "orreryRunId").value_or(""), std::move(*node)};
  }
  out.worker = usable(value, "worker");
  out.task_id = usable(value, "taskId");
  return out;
}

WriteGuard::WriteGuard(std::vector<std::uint64_t> ids, bool command)
    : ids_(std::move(ids)), command_(command) {}

WriteGuard::WriteGuard(WriteGuard&& other) noexcept
    : ids_(std::move(other.ids_)), command_(other.command_), ended_(other.ended_) {
  other.ended_ = true;
}

WriteGuard::~WriteGuard() {
  end(false);
}

void WriteGuard::end(bool changed) {
  if (ended_) {
    return;
  }
  ended_ = true;
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  for (const std::uint64_t id : std::exchange(ids_, {})) {
    auto& windows = command_ ? h.command_windows : h.tool_windows;
    auto it = windows.find(id);
    if (it == windows.end()) {
      continue;
    }
    auto [path, w] = std::move(it->second);
    windows.erase(it);
    if (command_) {
      send_locked(h, WindowEndEvent{id, std::move(path), std::move(w)});
      continue;
    }
    if (changed) {
      keep_last_locked(h, path, LastWrite{stamp_of(path), w, base::now_ms(h.clock)});
    }
    send_locked(h, EndEvent{id, std::move(path), std::move(w), changed});
  }
}

Subscriber::Subscriber() {
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  next_ = h.events_sent;
  live_ = true;
  ++h.subscribers;
}

Subscriber::Subscriber(Subscriber&& other) noexcept
    : next_(other.next_), live_(std::exchange(other.live_, false)) {}

Subscriber::~Subscriber() {
  if (live_) {
    Hub& h = hub();
    std::lock_guard lock(h.mu);
    --h.subscribers;
  }
}

std::optional<std::variant<HandWriteEvent, std::uint64_t>> Subscriber::try_recv() {
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  const std::uint64_t oldest = h.events_sent - h.events.size();
  if (next_ < oldest) {
    const std::uint64_t lost = oldest - next_;
    next_ = oldest;
    return std::variant<HandWriteEvent, std::uint64_t>(lost);
  }
  if (next_ >= h.events_sent) {
    return std::nullopt;
  }
  return std::variant<HandWriteEvent, std::uint64_t>(h.events[next_++ - oldest]);
}

namespace {

// A receiver's wake-up in the hub, removed however the wait ends (also when its coroutine is
// destroyed while suspended).
class WakerRegistration {
public:
  explicit WakerRegistration(std::uint64_t token) : token_(token) {}
  WakerRegistration(const WakerRegistration&) = delete;
  WakerRegistration& operator=(const WakerRegistration&) = delete;
  ~WakerRegistration() {
    if (token_ != 0) {
      Hub& h = hub();
      std::lock_guard lock(h.mu);
      h.wakers.erase(token_);
    }
  }

private:
  std::uint64_t token_;
};

}  // namespace

asio::awaitable<std::optional<std::variant<HandWriteEvent, std::uint64_t>>> Subscriber::recv(
    std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor);
  timer->expires_after(limit);
  while (true) {
    if (auto got = try_recv()) {
      co_return got;
    }
    std::uint64_t token = 0;
    {
      Hub& h = hub();
      std::lock_guard lock(h.mu);
      if (h.events_sent > next_) {
        continue;  // arrived since the look above
      }
      token = ++h.next_waker;
      h.wakers[token] = [executor, weak = std::weak_ptr(timer)] {
        asio::post(executor, [weak] {
          if (auto t = weak.lock()) {
            t->cancel();
          }
        });
      };
    }
    {
      const WakerRegistration registration(token);
      co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (std::chrono::steady_clock::now() >= timer->expiry()) {
      co_return try_recv();
    }
  }
}

std::optional<WriteGuard> begin_tool(const fs::path& root,
                                     std::string_view tool,
                                     const Json& args,
                                     std::string_view run) {
  const std::vector<std::string> paths = written_paths(tool, args);
  if (paths.empty()) {
    return std::nullopt;
  }
  std::vector<fs::path> joined;
  for (const auto& p : paths) {
    joined.push_back(root / p);  // an absolute path stands by itself
  }
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  return open_locked(h, joined, writer_locked(h, run, tool), false);
}

WriteGuard begin_command(const fs::path& cwd, std::string_view run) {
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  return open_locked(h, {cwd}, writer_locked(h, run, kRunCommandTool), true);
}

WriteGuard begin_reported(const fs::path& path, Writer w) {
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  return open_locked(h, {path}, w, false);
}

WriteGuard begin_reported_command(const fs::path& cwd, Writer w) {
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  return open_locked(h, {cwd}, w, true);
}

void report_finished(
    const fs::path& path, Writer w, bool ok, std::uint64_t at_ms, std::optional<Stamp> stamp) {
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  fs::path p = resolved(path);
  const std::uint64_t id = ++h.next_id;
  if (ok) {
    keep_last_locked(h, p, LastWrite{stamp, w, at_ms});
  }
  send_locked(h, EndEvent{id, std::move(p), std::move(w), ok});
}

void remember(const fs::path& path, LastWrite last) {
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  fs::path p = resolved(path);
  if (auto it = h.last_writes.find(p); it != h.last_writes.end() && it->second.at_ms > last.at_ms) {
    return;
  }
  keep_last_locked(h, p, std::move(last));
}

Writer writer(std::string_view run, std::string_view tool) {
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  return writer_locked(h, run, tool);
}

std::optional<NodeRef> current_node() {
  return tls_current_node;
}

NodeScope::NodeScope(NodeRef node) : previous_(std::exchange(tls_current_node, std::move(node))) {}

NodeScope::~NodeScope() {
  tls_current_node = std::move(previous_);
}

void name_run(std::string_view run, NodeRef node) {
  if (run.empty()) {
    return;
  }
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  auto [it, inserted] = h.run_nodes.insert_or_assign(std::string(run), std::move(node));
  if (inserted) {
    h.run_order.emplace_back(run);
    if (h.run_order.size() > kRunNodesCapacity) {
      h.run_nodes.erase(h.run_order.front());
      h.run_order.pop_front();
    }
  }
}

Subscriber subscribe() {
  return Subscriber();
}

bool watched() {
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  return h.subscribers > 0;
}

std::vector<std::pair<fs::path, LastWrite>> last_under(const fs::path& root) {
  std::vector<std::pair<fs::path, LastWrite>> out;
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  for (const auto& [path, last] : h.last_writes) {
    if (lies_under(path, root)) {
      out.emplace_back(path, last);
    }
  }
  return out;
}

std::pair<std::vector<OpenWindow>, std::vector<OpenWindow>> open_under(const fs::path& root) {
  std::pair<std::vector<OpenWindow>, std::vector<OpenWindow>> out;
  Hub& h = hub();
  std::lock_guard lock(h.mu);
  for (const auto& [id, window] : h.tool_windows) {
    if (lies_under(window.first, root)) {
      out.first.push_back(OpenWindow{id, window.first, window.second});
    }
  }
  for (const auto& [id, window] : h.command_windows) {
    if (lies_under(window.first, root) || lies_under(root, window.first)) {
      out.second.push_back(OpenWindow{id, window.first, window.second});
    }
  }
  return out;
}

}  // namespace local_runtime::hand_writes
