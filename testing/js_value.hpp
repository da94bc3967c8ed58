#pragma once
// Test helper: a JavaScript value written as JSON text in a test.

#include <string_view>

#include <gtest/gtest.h>

#include "base/js/json.hpp"

namespace orrery_testing {

// The value `text` spells; a text that does not parse fails the test and gives undefined.
inline base::js::JsValue js_value(std::string_view text) {
  auto parsed = base::js::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : base::js::JsValue();
}

}  // namespace orrery_testing
