#pragma once
// Shared pieces of the exec benchmarks: a data file of 100-byte lines, the bare reference loop
// (posix_spawn, one pipe, read everything into memory), wall-clock timing and resident memory.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace exec_bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A temporary file of `bytes` bytes of 100-byte lines; removed by the destructor.
class LinesFile {
public:
  explicit LinesFile(std::size_t bytes)
      : path_(std::filesystem::temp_directory_path() /
              ("orrery-bench-lines-" + std::to_string(::getpid()) + "-" + std::to_string(bytes))),
        bytes_(bytes) {
    std::ofstream out(path_, std::ios::binary);
    std::string block;
    for (int i = 0; block.size() < (1u << 20); ++i) {
      std::string line = "line " + std::to_string(i) + " ";
      line.resize(99, 'x');
      block += line + "\n";
    }
    block.resize(1u << 20);
    for (std::size_t left = bytes; left > 0;) {
      const std::size_t n = std::min(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  ~LinesFile() { std::filesystem::remove(path_); }
  LinesFile(const LinesFile&) = delete;
  LinesFile& operator=(const LinesFile&) = delete;
  [[nodiscard]] std::string path() const { return path_.string(); }
  [[nodiscard]] std::size_t bytes() const { return bytes_; }

private:
  std::filesystem::path path_;
  std::size_t bytes_;
};

// The reference: starts argv with its standard output on a pipe and reads all of it into
// memory in 64 KiB reads, then waits for the child. Returns the bytes read. The memory for
// `expected` bytes is taken up front, so the reference pays for no regrowth.
inline std::size_t bare_pipe_read(const std::vector<std::string>& argv, std::size_t expected) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::perror("posix_spawnp");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string kept;
  kept.reserve(expected);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer.data(), buffer.size());
    if (n <= 0) {
      break;
    }
    kept.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return kept.size();
}

// Resident memory now and its peak since the last reset, in bytes.
inline std::size_t status_field_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) {
      return std::strtoull(line.c_str() + std::char_traits<char>::length(field), nullptr, 10) *
             1024;
    }
  }
  return 0;
}
inline std::size_t resident_bytes() {
  return status_field_bytes("VmRSS:");
}
inline std::size_t peak_resident_bytes() {
  return status_field_bytes("VmHWM:");
}
// Starts a new peak measurement at the current resident size.
inline void reset_peak_resident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

inline double mib(std::size_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace exec_bench
