#include "orrery_client/worker_daemon/lifecycle/values.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace orrery_client::worker_daemon::lifecycle {
namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

JsValue object_with(std::string_view key, JsValue value) {
  JsObject out;
  out.set(key, std::move(value));
  return JsValue(std::move(out));
}

TEST(LifecycleError, DisplayText) {
  EXPECT_EQ(LifecycleError::thrown("Invalid time value").display(), "Invalid time value");
  EXPECT_EQ(
      LifecycleError::not_decided_natively("a UTF-16 cut that splits a surrogate pair").display(),
      "not decided natively: a UTF-16 cut that splits a surrogate pair");
}

TEST(LifecycleValues, TruthinessAndFallbacks) {
  const JsValue zero(0), empty(""), text("x"), nul(nullptr), arr(JsArray{}), obj(JsObject{});
  const JsValue nan(kNaN), no(false);
  struct Case {
    std::string_view name;
    const JsValue* value;
    bool want;
  };
  const Case cases[] = {
      {"absent", nullptr, false}, {"null", &nul, false},       {"zero", &zero, false},
      {"NaN", &nan, false},       {"false", &no, false},       {"empty text", &empty, false},
      {"text", &text, true},      {"empty array", &arr, true}, {"empty object", &obj, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truthy(c.value), c.want);
  }
  EXPECT_EQ(or_null(nullptr, &zero, &text), JsValue("x"));
  EXPECT_EQ(or_null(&empty, &zero), JsValue(nullptr));
  EXPECT_EQ(or_null(&arr), JsValue(JsArray{}));
  EXPECT_EQ(or_text(&zero), JsValue(""));
  EXPECT_EQ(or_text(&text), JsValue("x"));
  EXPECT_EQ(nullish(&zero), JsValue(0));
  EXPECT_EQ(nullish(nullptr), JsValue(nullptr));
}

TEST(LifecycleValues, TextTrimsStringsOnly) {
  const JsValue padded("  a b \n"), blank(" \t\u00a0"), number(5);
  EXPECT_EQ(text(&padded), "a b");
  EXPECT_EQ(text(&blank), std::nullopt);
  EXPECT_EQ(text(&number), std::nullopt);
  EXPECT_EQ(text(nullptr), std::nullopt);
  EXPECT_EQ(s("q"), JsValue("q"));
}

TEST(LifecycleValues, JsStringAndToNumber) {
  const JsValue with_null(JsArray{JsValue(nullptr), JsValue(2)});
  const JsValue nested(JsArray{JsValue(JsArray{JsValue(1), JsValue(true)}), JsValue("x")});
  const JsValue plain_object(object_with("a", 1));
  const JsValue to_string_object(object_with("toString", 1));
  const JsValue array_with_bad(JsArray{to_string_object});
  struct Case {
    std::string_view name;
    const JsValue* value;
    std::optional<std::string> want_string;  // nothing: fails as thrown
    double want_number;
  };
  const JsValue padded(" 12 "), empty(""), empty_array(JsArray{}), yes(true), nul(nullptr);
  const JsValue one_array(JsArray{JsValue(" 7")}), big(1e21);
  const Case cases[] = {
      {"absent", nullptr, "undefined", kNaN},
      {"null and number", &with_null, ",2", kNaN},
      {"nested", &nested, "1,true,x", kNaN},
      {"object", &plain_object, "[object Object]", kNaN},
      {"padded text", &padded, " 12 ", 12},
      {"empty text", &empty, "", 0},
      {"empty array", &empty_array, "", 0},
      {"one element array", &one_array, " 7", 7},
      {"true", &yes, "true", 1},
      {"null", &nul, "null", 0},
      {"large number", &big, "1e+21", 1e21},
      {"toString key", &to_string_object, std::nullopt, 0},
      {"toString key inside array", &array_with_bad, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto str = js_string(c.value);
    auto num = to_number(c.value);
    if (!c.want_string) {
      ASSERT_FALSE(str.has_value());
      EXPECT_EQ(str.error(), LifecycleError::thrown("Cannot convert object to primitive value"));
      ASSERT_FALSE(num.has_value());
      EXPECT_EQ(num.error(), str.error());
      continue;
    }
    ASSERT_TRUE(str.has_value()) << str.error().message;
    EXPECT_EQ(*str, *c.want_string);
    ASSERT_TRUE(num.has_value()) << num.error().message;
    if (std::isnan(c.want_number)) {
      EXPECT_TRUE(std::isnan(*num));
    } else {
      EXPECT_EQ(*num, c.want_number);
    }
  }
}

TEST(LifecycleValues, GreaterAndStrictEquality) {
  const JsValue ten(10), s10("10"), s9("9"), nan(kNaN), nul(nullptr), neg(-1);
  const JsValue arr10(JsArray{JsValue(10)}), astral("\U0001F600"), bmp_high("\uFFFF");
  const JsValue bad(object_with("toString", 1)), obj(JsObject{}), obj2(JsObject{});
  struct Case {
    std::string_view name;
    const JsValue* a;
    const JsValue* b;
    bool want;
  };
  const Case cases[] = {
      {"strings compare as text", &s10, &s9, false},
      {"number against text", &ten, &s9, true},
      {"array becomes text", &arr10, &s9, false},
      {"NaN", &nan, &neg, false},
      {"absent is NaN", nullptr, &neg, false},
      {"null is zero", &nul, &neg, true},
      {"UTF-16 order, not code points", &bmp_high, &astral, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = greater(c.a, c.b);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_FALSE(greater(&bad, &ten).has_value());
  EXPECT_FALSE(greater(&ten, &bad).has_value());

  EXPECT_TRUE(base::js::strict_eq(nullptr, nullptr));
  EXPECT_FALSE(base::js::strict_eq(nullptr, &nul));
  EXPECT_TRUE(base::js::strict_eq(&nul, &nul));
  EXPECT_FALSE(base::js::strict_eq(&nan, &nan));
  EXPECT_FALSE(base::js::strict_eq(&obj, &obj2));
  EXPECT_FALSE(base::js::strict_eq(&ten, &s10));
  EXPECT_TRUE(base::js::strict_eq(&s10, &s10));
  const JsValue zero(0.0), minus_zero(-0.0);
  EXPECT_TRUE(base::js::strict_eq(&zero, &minus_zero));
}

TEST(LifecycleValues, AssignAndSetOpt) {
  JsObject target;
  target.set("b", 1);
  JsObject source;
  source.set("a", 2);
  source.set("b", 3);
  const JsValue src(source);
  ASSERT_TRUE(assign(target, &src).has_value());
  ASSERT_TRUE(assign(target, nullptr).has_value());
  EXPECT_EQ(JsValue(target), JsValue(base::js::object_from_entries({{"b", 3}, {"a", 2}})));

  const JsValue astral("x\U0001F600");
  auto refused = assign(target, &astral);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "not decided natively: cannot spread a non-BMP string exactly");
  EXPECT_EQ(target.size(), 2u);

  const JsValue id("c1");
  set_opt(target, &id);
  EXPECT_EQ(*target.get("connectionId"), JsValue("c1"));
  set_opt(target, nullptr);
  EXPECT_EQ(target.get("connectionId"), nullptr);

  const JsValue disabled("disabled"), degraded("degraded"), other("Disabled");
  EXPECT_TRUE(disabled_or_degraded(&disabled));
  EXPECT_TRUE(disabled_or_degraded(&degraded));
  EXPECT_FALSE(disabled_or_degraded(&other));
  EXPECT_FALSE(disabled_or_degraded(nullptr));
}

TEST(LifecycleValues, IsoShaped) {
  struct Case {
    std::string_view text;
    bool want;
  };
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", true},
      {"2024-05-01T10:00:00.123Z", true},
      {"2024-05-01T10:00:00.1Z", true},
      {"2024-05-01T10:00:00.Z", false},
      {"2024-05-01T10:00:00.1234Z", false},
      {"2024-05-01T10:00:00+00:00", false},
      {"2024-05-01T10:00:00", false},
      {"2024-05-01 10:00:00Z", false},
      {"+02024-05-01T10:00:00Z", false},
      {"2024-05-01T10:00:0aZ", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(iso_shaped(c.text), c.want);
  }
}

TEST(LifecycleValues, IsoFromMs) {
  EXPECT_EQ(iso_from_ms(8.64e15), "+275760-09-13T00:00:00.000Z");
  EXPECT_EQ(iso_from_ms(-8.64e15), "-271821-04-20T00:00:00.000Z");
  EXPECT_EQ(iso_from_ms(1.9), "1970-01-01T00:00:00.001Z");
  EXPECT_EQ(iso_from_ms(-1.9), "1969-12-31T23:59:59.999Z");
  for (double bad : {8.64e15 + 1, kNaN, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    auto got = iso_from_ms(bad);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), LifecycleError::thrown("Invalid time value"));
  }
}

TEST(LifecycleValues, SliceUnits) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::size_t n;
    std::optional<std::string> want;  // nothing: the surrogate-pair refusal
  };
  const Case cases[] = {
      {"short text whole", "abc", 3, "abc"},
      {"cut", "abcdef", 4, "abcd"},
      {"zero", "abc", 0, ""},
      {"pair kept whole", "a\U0001F600b", 3, "a\U0001F600"},
      {"pair split", "a\U0001F600b", 2, std::nullopt},
      {"pair at end fits", "a\U0001F600", 3, "a\U0001F600"},
      {"ill-formed kept when whole", "a\xff", 2, "a\xff"},
      {"ill-formed replaced when cut",
       "\xff"
       "bc",
       2,
       "\uFFFD"
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = slice_units(c.text, c.n);
    if (!c.want) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().display(),
                "not decided natively: a UTF-16 cut that splits a surrogate pair");
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, *c.want);
  }
}

TEST(LifecycleValues, DateParseAndHeartbeat) {
  auto compact = date_parse_text("20240501");
  ASSERT_TRUE(compact.has_value());
  EXPECT_TRUE(std::isnan(*compact));
  auto seven = date_parse_text("2024050");
  ASSERT_FALSE(seven.has_value());
  EXPECT_EQ(seven.error().kind, LifecycleErrorKind::NotDecidedNatively);
  auto iso = date_parse_text("2024-05-01T10:00:00.000Z");
  ASSERT_TRUE(iso.has_value()) << iso.error().message;
  EXPECT_EQ(*iso, 1714557600000.0);
  auto no_digits = date_parse_text("never");
  ASSERT_TRUE(no_digits.has_value());
  EXPECT_TRUE(std::isnan(*no_digits));
  auto undefined_text = date_parse_value(nullptr);
  ASSERT_TRUE(undefined_text.has_value());
  EXPECT_TRUE(std::isnan(*undefined_text));

  const JsValue at("2024-05-01T10:00:00.000Z");
  struct Case {
    std::string_view name;
    double now;
    bool want;
  };
  const Case cases[] = {
      {"exactly 90 s old", 1714557600000.0 + 90000, true},
      {"90001 ms old", 1714557600000.0 + 90001, false},
      {"now", 1714557600000.0, true},
      {"1 ms in the future", 1714557600000.0 - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = heartbeat_fresh(&at, c.now);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
  const JsValue bad(object_with("toString", 0));
  EXPECT_FALSE(heartbeat_fresh(&bad, 0).has_value());
  auto absent = heartbeat_fresh(nullptr, 0);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(*absent);
}

TEST(LifecycleValues, FailureRecords) {
  auto err = unverified_error("E", std::string(300, 'x'));
  ASSERT_TRUE(err.has_value()) << err.error().message;
  EXPECT_EQ(
      *err,
      JsValue(base::js::object_from_entries({{"code", "E"}, {"message", std::string(240, 'x')}})));
  EXPECT_FALSE(unverified_error("E", std::string(239, 'x') + "\U0001F600").has_value());
  EXPECT_EQ(disposition("serve", JsValue(nullptr)),
            JsValue(base::js::object_from_entries({{"kind", "serve"}, {"lifecycle", nullptr}})));
}

}  // namespace
}  // namespace orrery_client::worker_daemon::lifecycle
