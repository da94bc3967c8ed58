#pragma once
// The detached serve child that `start_detached` launches and watches until it is ready.
// TODO(cli): move onto process_exec once it offers a detached start with redirected streams.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace client_access::serve_child {

// One started child. Owns it until `release` (then it runs on by itself) or until it was reaped.
// Not copyable; the destructor kills and reaps a child that was neither released nor reaped.
class ServeChild {
public:
  explicit ServeChild(pid_t pid) : pid_(pid) {}
  ServeChild(ServeChild&& other) noexcept;
  ServeChild& operator=(ServeChild&&) = delete;
  ServeChild(const ServeChild&) = delete;
  ServeChild& operator=(const ServeChild&) = delete;
  ~ServeChild();

  [[nodiscard]] std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // Without waiting: nothing while it runs, its exit status text once it ended, or the OS error.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> try_wait();
  // Sends SIGKILL and reaps it.
  void kill_and_reap();
  // Leaves the child running on its own.
  void release() { pid_ = -1; }

private:
  pid_t pid_;
};

// Starts `exe` with `args`, standard input from /dev/null and standard output and error into
// `log` (created or emptied), in this process's session and process group. Error text
// "start serve {exe}: {os error}", or the OS text when the log cannot be opened.
[[nodiscard]] std::expected<ServeChild, std::string> spawn(const std::filesystem::path& exe,
                                                           const std::vector<std::string>& args,
                                                           const std::filesystem::path& log);

}  // namespace client_access::serve_child
