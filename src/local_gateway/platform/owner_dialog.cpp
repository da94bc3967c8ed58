#include "local_gateway/platform/owner_dialog.hpp"

#include <unistd.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "process_exec/piped_child.hpp"

extern char** environ;  // NOLINT: the process environment, POSIX

namespace local_gateway::platform {
namespace {

namespace asio = boost::asio;
using Env = std::map<std::string, std::string>;

// How one dialog program ended.
struct Ending {
  bool started = false;
  bool timed_out = false;        // killed at the deadline
  std::optional<int> exit_code;  // a normal exit
};

Env process_env() {
  Env env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      continue;
    }
    env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

bool has_display(const Env& env) {
  for (const char* key : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const auto it = env.find(key);
    if (it != env.end() && !it->second.empty()) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> find_program(std::string_view name, const Env& env) {
  const auto path = env.find("PATH");
  auto found = process_exec::resolve_in_path(
      name, path == env.end() ? std::nullopt : std::optional<std::string>(path->second));
  if (!found) {
    return std::nullopt;
  }
  return std::move(*found);
}

// An argument word cannot carry a NUL byte; one in the text would cut it short silently.
std::string argv_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else {
      out += c;
    }
  }
  return out;
}

using Stream = std::unique_ptr<asio::posix::stream_descriptor>;

// Reads and drops `stream` until it ends or its reading is cancelled.
asio::awaitable<void> drain(asio::posix::stream_descriptor* stream) {
  std::array<char, 4096> buffer{};
  for (;;) {
    boost::system::error_code ec;
    co_await stream->async_read_some(asio::buffer(buffer),
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      co_return;
    }
  }
}

// Waits for `child` to end, killing it once `deadline` passed; then stops reading its output
// (whatever it left holding the pipes is not waited for).
asio::awaitable<void> watch(process_exec::PipedChild& child,
                            Ending& ending,
                            std::chrono::steady_clock::time_point deadline,
                            std::vector<asio::posix::stream_descriptor*> streams) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!child.exited()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      co_await child.kill();
      ending.timed_out = true;
      break;
    }
    timer.expires_after(std::chrono::milliseconds(10));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  ending.exit_code = child.exit_code();
  for (auto* stream : streams) {
    boost::system::error_code ignored;
    stream->close(ignored);  // a read in flight completes as aborted; none starts again
  }
}

// Runs `argv` with `env` to its end or until `limit` passed, then kills it. Blocks.
Ending run_dialog(const std::vector<std::string>& argv,
                  const Env& env,
                  std::chrono::steady_clock::duration limit) {
  asio::io_context io;
  process_exec::PipedSpec spec;
  spec.argv = argv;
  spec.env = env;
  auto started = process_exec::spawn_piped(io.get_executor(), spec);
  if (!started) {
    return Ending{};
  }
  process_exec::PipedChild child = std::move(*started);
  Ending ending;
  ending.started = true;
  child.take_stdin().reset();  // empty standard input
  // Both output streams are read and dropped so that a chatty program never blocks on a full
  // pipe; the answer is the exit status. The streams live here, past every coroutine using them.
  const Stream out = child.take_stdout();
  const Stream err = child.take_stderr();
  std::vector<asio::posix::stream_descriptor*> streams;
  for (const Stream* stream : {&out, &err}) {
    if (*stream) {
      streams.push_back(stream->get());
      asio::co_spawn(io, drain(stream->get()), asio::detached);
    }
  }
  asio::co_spawn(io, watch(child, ending, std::chrono::steady_clock::now() + limit, streams),
                 asio::detached);
  io.run();
  return ending;
}

class LinuxOwnerDialog final : public OwnerDialog {
public:
  explicit LinuxOwnerDialog(std::optional<Env> env) : env_(std::move(env)) {}

  DialogAnswer ask(const DialogQuestion& question) override {
    if (question.wait_s == 0) {
      return DialogAnswer::Unavailable;
    }
    const Env env = env_ ? *env_ : process_env();
    if (!has_display(env)) {
      return DialogAnswer::Unavailable;
    }
    const std::string text = argv_safe(question.text);
    const std::string title = argv_safe(question.title);
    const auto wait = std::chrono::seconds(question.wait_s);
    if (auto zenity = find_program(kZenityProgram, env)) {
      // Every part of the question is one argument word; nothing passes through a shell.
      const std::vector<std::string> argv = {
          *zenity,
          "--question",
          "--no-markup",
          "--timeout=" + std::to_string(question.wait_s),
          "--title=" + title,
          "--text=" + text,
          "--ok-label=" + std::string(kAllowLabel),
          "--cancel-label=" + std::string(kDenyLabel),
          "--default-cancel",
      };
      const Ending ending = run_dialog(argv, env, wait + kDialogGrace);
      if (ending.started) {
        if (ending.timed_out) {
          return DialogAnswer::NoAnswer;
        }
        switch (ending.exit_code.value_or(-1)) {
          case 0:
            return DialogAnswer::Allow;
          case 1:
            return DialogAnswer::Deny;
          case kZenityTimeoutStatus:
            return DialogAnswer::NoAnswer;
          default:
            return DialogAnswer::Unavailable;
        }
      }
    }
    if (auto kdialog = find_program(kKdialogProgram, env)) {
      // kdialog has no timeout of its own: it is ended when the waiting time runs out.
      const std::vector<std::string> argv = {
          *kdialog,
          "--title",
          title,
          "--yes-label",
          std::string(kAllowLabel),
          "--no-label",
          std::string(kDenyLabel),
          "--yesno",
          text,
      };
      const Ending ending = run_dialog(argv, env, wait);
      if (ending.started) {
        if (ending.timed_out) {
          return DialogAnswer::NoAnswer;
        }
        switch (ending.exit_code.value_or(-1)) {
          case 0:
            return DialogAnswer::Allow;
          case 1:
            return DialogAnswer::Deny;
          default:
            return DialogAnswer::Unavailable;
        }
      }
    }
    return DialogAnswer::Unavailable;
  }

private:
  std::optional<Env> env_;
};

}  // namespace

std::unique_ptr<OwnerDialog> linux_owner_dialog(std::map<std::string, std::string> env) {
  return std::make_unique<LinuxOwnerDialog>(std::move(env));
}

std::unique_ptr<OwnerDialog> linux_owner_dialog() {
  return std::make_unique<LinuxOwnerDialog>(std::nullopt);
}

}  // namespace local_gateway::platform
