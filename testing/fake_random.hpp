#pragma once
// The shared fake of base::Random: a reproducible byte stream (0x00, 0x01, ... wrapping after
// 0xFF), optionally preceded by scripted bytes, and switches that make the generator fail.
// Internally locked.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "base/random.hpp"

namespace orrery_testing {

class FakeRandom final : public base::Random {
public:
  // The stream starts at byte value `first`.
  explicit FakeRandom(std::uint8_t first = 0) : next_(first) {}

  // base::Random
  [[nodiscard]] bool fill(std::span<std::uint8_t> out) override;

  // While set, fill fails and leaves `out` untouched.
  void set_failing(bool failing);
  // Hands out `bytes` before the stream continues (appended to bytes still queued).
  void script(std::vector<std::uint8_t> bytes);
  // Makes the `call`-th fill (counted from 1 since construction) and every later one fail.
  void fail_from_call(std::size_t call);
  // Bytes handed out so far.
  [[nodiscard]] std::size_t bytes_given() const;

private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::uint8_t next_;
  bool failing_ = false;
  std::size_t given_ = 0;
  std::vector<std::uint8_t> scripted_;
  std::size_t scripted_at_ = 0;
  std::size_t calls_ = 0;
  std::size_t fail_from_ = 0;  // 0: never
};

}  // namespace orrery_testing
