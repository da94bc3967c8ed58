#pragma once
// Test helper of the lifecycle tests: a JavaScript value from JSON text written in the test.

#include <string_view>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "base/js/value.hpp"

namespace orrery_client::worker_daemon::lifecycle {

// The value of `text`; a parse failure fails the test and gives null.
inline base::js::JsValue json_for_test(std::string_view text) {
  auto parsed = base::js::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : base::js::JsValue();
}

}  // namespace orrery_client::worker_daemon::lifecycle
