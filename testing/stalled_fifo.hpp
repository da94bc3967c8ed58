#pragma once
// A FIFO with a reader that does not read, so a write of more than the pipe holds blocks in the
// kernel: a real slow file operation for tests of what else keeps going meanwhile.

#include <chrono>
#include <filesystem>
#include <functional>

#include "base/unique_fd.hpp"

namespace orrery_testing {

// Creates the FIFO at `path` and opens its read end (non-blocking, so creating it never waits).
// Destroying it closes the read end, which makes a writer still blocked fail (EPIPE); SIGPIPE
// is ignored in the process from the first construction on, so that failure does not end it.
class StalledFifo {
public:
  explicit StalledFifo(const std::filesystem::path& path);
  StalledFifo(const StalledFifo&) = delete;
  StalledFifo& operator=(const StalledFifo&) = delete;

  // The number of bytes the pipe holds before a writer blocks.
  [[nodiscard]] std::size_t capacity() const;
  // Waits (at most `limit`) until the pipe is full, that is until a writer is blocked on it.
  // True when it filled.
  [[nodiscard]] bool wait_full(std::chrono::milliseconds limit) const;
  // Reads and discards what arrives until `done` returns true (asked between reads) or
  // `limit` passes; gives the number of bytes read.
  std::size_t drain_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

private:
  base::UniqueFd reader_;
};

}  // namespace orrery_testing
