#pragma once
// The tri-state field of the workflow records: `Absent` (key left out), `Null` (key written with
// null) or `Present` (key with a value). Absent and Null are different states and compare
// unequal, so a record read back from its JSON keeps which of the two it had.

#include <optional>
#include <utility>

namespace workflow_protocol::model {

template <typename T>
class OptionalField {
public:
  enum class State { Absent, Null, Present };

  OptionalField() = default;
  static OptionalField absent() { return OptionalField(); }
  static OptionalField null() {
    OptionalField f;
    f.state_ = State::Null;
    return f;
  }
  static OptionalField present(T value) {
    OptionalField f;
    f.state_ = State::Present;
    f.value_ = std::move(value);
    return f;
  }

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] bool is_absent() const { return state_ == State::Absent; }
  [[nodiscard]] bool is_null() const { return state_ == State::Null; }
  [[nodiscard]] bool is_present() const { return state_ == State::Present; }
  // The value; only when present.
  [[nodiscard]] const T& value() const { return *value_; }
  [[nodiscard]] T& value() { return *value_; }

  bool operator==(const OptionalField& other) const {
    return state_ == other.state_ && (state_ != State::Present || *value_ == *other.value_);
  }

private:
  State state_ = State::Absent;
  std::optional<T> value_;
};

}  // namespace workflow_protocol::model
