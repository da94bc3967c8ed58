#include "testing/fake_random.hpp"

namespace orrery_testing {

bool FakeRandom::fill(std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failing_ || (fail_from_ != 0 && calls_ >= fail_from_)) {
    return false;
  }
  for (std::uint8_t& b : out) {
    b = scripted_at_ < scripted_.size() ? scripted_[scripted_at_++] : next_++;
  }
  given_ += out.size();
  return true;
}

void FakeRandom::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

void FakeRandom::script(std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  scripted_.erase(scripted_.begin(), scripted_.begin() + static_cast<std::ptrdiff_t>(scripted_at_));
  scripted_at_ = 0;
  scripted_.insert(scripted_.end(), bytes.begin(), bytes.end());
}

void FakeRandom::fail_from_call(std::size_t call) {
  std::lock_guard lock(mutex_);
  fail_from_ = call;
}

std::size_t FakeRandom::bytes_given() const {
  std::lock_guard lock(mutex_);
  return given_;
}

}  // namespace orrery_testing
