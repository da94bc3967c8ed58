#include "testing/fake_random.hpp"

namespace orrery_testing {

bool FakeRandom::fill(std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  if (failing_) {
    return false;
  }
  for (std::uint8_t& b : out) {
    b = next_++;
  }
  given_ += out.size();
  return true;
}

void FakeRandom::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

std::size_t FakeRandom::bytes_given() const {
  std::lock_guard lock(mutex_);
  return given_;
}

}  // namespace orrery_testing
