#pragma once
// Children that are meant to outlive their starter: started in the caller's own session and
// process group, standard input from the null device and both output streams into one file,
// watched without blocking until the starter lets them go. Also the in-place program
// replacement of a process that is to become the program it was given.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace process_exec {

// One started detached child. Owns it until `release` (then it runs on by itself) or until it
// was reaped; the destructor kills and reaps a child that was neither. Its pid stays readable
// after either, so that a report written after the reaping still names the child. Move-only;
// confined to one thread.
class DetachedChild {
public:
  explicit DetachedChild(pid_t pid) : pid_(pid), owned_(pid > 0) {}
  DetachedChild(DetachedChild&& other) noexcept;
  DetachedChild& operator=(DetachedChild&&) = delete;
  DetachedChild(const DetachedChild&) = delete;
  DetachedChild& operator=(const DetachedChild&) = delete;
  ~DetachedChild();

  // The child's process id, also after it was reaped or released.
  [[nodiscard]] std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // Without waiting: nothing while it runs; once it ended, its status as text ("exit status: N"
  // or "signal: N"), after which it is reaped; or the operating system's error text (also when
  // it was already reaped or released).
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> try_wait();
  // Sends SIGKILL and reaps it; nothing once it was reaped or released.
  void kill_and_reap();
  // Leaves the child running on its own.
  void release() { owned_ = false; }

private:
  pid_t pid_;
  bool owned_;  // neither reaped nor released: the pid still names our child
};

// Starts `program` (a path) in a new session with `args`, standard input from /dev/null and
// standard output and standard error into `output` (created with mode 0666 before the umask, or
// emptied), with no signal blocked and every signal at its default. The environment and working
// folder are inherited. Errors: the operating system's text for the output file;
// "start {program}: {error}" when the program cannot be started.
[[nodiscard]] std::expected<DetachedChild, std::string> spawn_detached(
    const std::filesystem::path& program,
    const std::vector<std::string>& args,
    const std::filesystem::path& output,
    std::string_view start_label);

// Replaces this process with argv[0] (looked up in PATH when it has no slash) given the rest of
// argv, keeping the pid, environment, working folder and open standard streams. Returns only
// when that failed, with the errno value.
[[nodiscard]] int replace_process_image(const std::vector<std::string>& argv);

}  // namespace process_exec
