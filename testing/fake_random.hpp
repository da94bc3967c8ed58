#pragma once
// The shared fake of base::Random: a reproducible byte stream (0x00, 0x01, ... wrapping after
// 0xFF), and a switch that makes the generator fail. Internally locked.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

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
  // Bytes handed out so far.
  [[nodiscard]] std::size_t bytes_given() const;

private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::uint8_t next_;
  bool failing_ = false;
  std::size_t given_ = 0;
};

}  // namespace orrery_testing
