// Differential tests: the JavaScript-exact helpers against Node.js on generated inputs.

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/js/string.hpp"
#include "base/js/date.hpp"
#include "base/js/json.hpp"
#include "base/js/number.hpp"
#include "base/js/uri.hpp"
#include "base/js/utf8.hpp"
#include "testing/node_oracle.hpp"

namespace base::js {
namespace {

namespace fs = std::filesystem;

using orrery_testing::node_available;

// Runs `script` under node with the path of a file holding `input` (JSON) as process.argv[2];
// the script prints one JSON document, which is returned.
nlohmann::json run_node(std::string_view script, const nlohmann::json& input) {
  auto output = orrery_testing::run_node_stdout(script, input.dump());
  EXPECT_TRUE(output.has_value()) << "node failed";
  return nlohmann::json::parse(output.value_or(""), nullptr, false);
}

// Doubles of every kind: random bit patterns, short decimals, integers near 2^53 and 1e21,
// tiny and huge magnitudes.
std::vector<double> generated_doubles(std::size_t count) {
  std::mt19937_64 rng(20240601);
  std::vector<double> out;
  for (std::size_t i = 0; i < count; ++i) {
    switch (i % 6) {
      case 0:
        out.push_back(std::bit_cast<double>(rng()));
        break;
      case 1:
        out.push_back(static_cast<double>(rng() % 1000000) /
                      std::pow(10.0, static_cast<double>(rng() % 12)));
        break;
      case 2:
        out.push_back(static_cast<double>(rng() >> (rng() % 64)));
        break;
      case 3:
        out.push_back(
            std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 2200) - 1100));
        break;
      case 4:
        out.push_back(std::pow(10.0, static_cast<double>(rng() % 60) - 30.0) *
                      (1 + static_cast<double>(rng() % 100)));
        break;
      default:
        out.push_back(-static_cast<double>(rng() % 100000) * 1e-9);
        break;
    }
  }
  out.insert(out.end(), {0.0, -0.0, 5e-324, 1e21, 1e-7, 1e-6, 9.999999999999999e20, 1e300 * 1e10});
  return out;
}

TEST(NodeDifferential, NumberToString) {
  if (!node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  std::vector<double> doubles = generated_doubles(6000);
  nlohmann::json input = nlohmann::json::array();
  for (double d : doubles) {
    input.push_back(fmt::format("{:016x}", std::bit_cast<std::uint64_t>(d)));
  }
  nlohmann::json output = run_node(R"(
const bits = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const view = new DataView(new ArrayBuffer(8));
console.log(JSON.stringify(bits.map((b) => { view.setBigUint64(0, BigInt('0x' + b)); return String(view.getFloat64(0)); })));
)",
                                   input);
  ASSERT_TRUE(output.is_array());
  ASSERT_EQ(output.size(), doubles.size());
  int failures = 0;
  for (std::size_t i = 0; i < doubles.size() && failures < 10; ++i) {
    if (number_to_string(doubles[i]) != output[i].get<std::string>()) {
      ADD_FAILURE() << input[i] << ": " << number_to_string(doubles[i]) << " vs " << output[i];
      ++failures;
    }
  }
}

// Texts close to numerals: mixes of digits, signs, points, exponent markers, radix prefixes,
// letters and JavaScript and non-JavaScript white space.
std::vector<std::string> generated_numerals(std::size_t count) {
  static const std::vector<std::string> tokens = {"0",
                                                  "1",
                                                  "7",
                                                  "9",
                                                  "5",
                                                  "00",
                                                  "123",
                                                  ".",
                                                  "+",
                                                  "-",
                                                  "e",
                                                  "E",
                                                  "x",
                                                  "X",
                                                  "o",
                                                  "b",
                                                  "B",
                                                  "a",
                                                  "f",
                                                  "F",
                                                  "0x",
                                                  "0b",
                                                  "0o",
                                                  "0X",
                                                  " ",
                                                  "\t",
                                                  "\n",
                                                  "\xC2\xA0",
                                                  "\xEF\xBB\xBF",
                                                  "\xC2\x85",
                                                  "\xE2\x80\x8B",
                                                  "\xE2\x80\xA9",
                                                  "_",
                                                  "Infinity",
                                                  "inf",
                                                  "e+",
                                                  "e-",
                                                  "1e5"};
  std::mt19937_64 rng(77);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string s;
    if (i % 4 == 0) {
      // Long decimal numerals exercise correct rounding.
      std::size_t digits = 1 + rng() % 40;
      for (std::size_t k = 0; k < digits; ++k) {
        s += static_cast<char>('0' + rng() % 10);
        if (rng() % 30 == 0) {
          s += '.';
        }
      }
      if (rng() % 2) {
        s += fmt::format("e{}", static_cast<int>(rng() % 700) - 350);
      }
    } else {
      std::size_t n = rng() % 6;
      for (std::size_t k = 0; k < n; ++k) {
        s += tokens[rng() % tokens.size()];
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

TEST(NodeDifferential, StringToNumber) {
  if (!node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  std::vector<std::string> texts = generated_numerals(6000);
  nlohmann::json output = run_node(R"(
const texts = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const view = new DataView(new ArrayBuffer(8));
console.log(JSON.stringify(texts.map((t) => {
  const x = Number(t);
  if (Number.isNaN(x)) return 'NaN';
  view.setFloat64(0, x); return view.getBigUint64(0).toString(16).padStart(16, '0');
})));
)",
                                   texts);
  ASSERT_TRUE(output.is_array());
  ASSERT_EQ(output.size(), texts.size());
  int failures = 0;
  for (std::size_t i = 0; i < texts.size() && failures < 10; ++i) {
    double x = base::js::js_string_to_number(texts[i]);
    std::string ours =
        std::isnan(x) ? "NaN" : fmt::format("{:016x}", std::bit_cast<std::uint64_t>(x));
    if (ours != output[i].get<std::string>()) {
      ADD_FAILURE() << nlohmann::json(texts[i]) << ": " << ours << " vs " << output[i];
      ++failures;
    }
  }
}

// Texts of random code points: ASCII, control characters, quotation marks and backslashes,
// line separators, other BMP characters and characters above U+FFFF.
std::vector<std::string> generated_texts(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string s;
    std::size_t n = rng() % 12;
    for (std::size_t k = 0; k < n; ++k) {
      char32_t cp = 0;
      switch (rng() % 6) {
        case 0:
          cp = static_cast<char32_t>(rng() % 0x20);
          break;
        case 1:
          cp = U"\"\\/\x7F\u2028\u2029\u00e9\uFEFF"[rng() % 8];
          break;
        case 2:
          cp = static_cast<char32_t>(0x20 + rng() % 0x60);
          break;
        case 3:
          cp = static_cast<char32_t>(0x80 + rng() % 0xD780);
          break;
        case 4:
          cp = static_cast<char32_t>(0xE000 + rng() % 0x2000);
          break;
        default:
          cp = static_cast<char32_t>(0x10000 + rng() % 0x100000);
          break;
      }
      append_utf8(s, cp);
    }
    out.push_back(std::move(s));
  }
  return out;
}

TEST(NodeDifferential, StringifyStringsAndNumbers) {
  if (!node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  std::vector<std::string> texts = generated_texts(3000, 5);
  std::vector<double> doubles = generated_doubles(3000);
  nlohmann::json input = {{"texts", texts}, {"bits", nlohmann::json::array()}};
  for (double d : doubles) {
    input["bits"].push_back(fmt::format("{:016x}", std::bit_cast<std::uint64_t>(d)));
  }
  nlohmann::json output = run_node(R"(
const input = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const view = new DataView(new ArrayBuffer(8));
console.log(JSON.stringify({
  texts: input.texts.map((t) => JSON.stringify(t)),
  numbers: input.bits.map((b) => { view.setBigUint64(0, BigInt('0x' + b)); return JSON.stringify([view.getFloat64(0)]); }),
}));
)",
                                   input);
  ASSERT_TRUE(output.is_object());
  ASSERT_EQ(output["texts"].size(), texts.size());
  ASSERT_EQ(output["numbers"].size(), doubles.size());
  int failures = 0;
  for (std::size_t i = 0; i < texts.size() && failures < 10; ++i) {
    std::string ours;
    write_string(ours, texts[i]);
    if (ours != output["texts"][i].get<std::string>()) {
      ADD_FAILURE() << ours << " vs " << output["texts"][i];
      ++failures;
    }
  }
  for (std::size_t i = 0; i < doubles.size() && failures < 10; ++i) {
    std::string ours = stringify(JsArray{doubles[i]});
    if (ours != output["numbers"][i].get<std::string>()) {
      ADD_FAILURE() << ours << " vs " << output["numbers"][i];
      ++failures;
    }
  }
}

// Short texts from JSON fragments, most of them malformed, some deeply valid.
std::vector<std::string> generated_json_texts(std::size_t count) {
  static const std::vector<std::string> tokens = {"[",
                                                  "]",
                                                  "{",
                                                  "}",
                                                  ",",
                                                  ":",
                                                  "\"a\"",
                                                  "\"1\"",
                                                  "\"10\"",
                                                  "\"b\"",
                                                  "\"4294967295\"",
                                                  "1",
                                                  "0",
                                                  "-",
                                                  ".",
                                                  "5",
                                                  "e",
                                                  "E",
                                                  "+",
                                                  " ",
                                                  "\n",
                                                  "\t",
                                                  "true",
                                                  "fals",
                                                  "null",
                                                  "\"\\u00e9\"",
                                                  "\"\\ud83d\\ude00\"",
                                                  "\"\\\"",
                                                  "\"x\\ty\"",
                                                  "\"\t\"",
                                                  "\\",
                                                  "01",
                                                  "1e5",
                                                  "-0",
                                                  "1.5",
                                                  "\"\xC3\xA9\"",
                                                  "x",
                                                  "\"\\/\\b\"",
                                                  "\"\\u12\"",
                                                  "[1,2]",
                                                  "{\"k\":[null]}",
                                                  "\xE2\x80\xA8"};
  std::mt19937_64 rng(99);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string s;
    std::size_t n = 1 + rng() % 8;
    for (std::size_t k = 0; k < n; ++k) {
      s += tokens[rng() % tokens.size()];
    }
    out.push_back(std::move(s));
  }
  return out;
}

TEST(NodeDifferential, ParseAcceptsWhatJsonParseAccepts) {
  if (!node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  std::vector<std::string> texts = generated_json_texts(8000);
  nlohmann::json output = run_node(R"(
const texts = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
console.log(JSON.stringify(texts.map((t) => { try { return JSON.stringify(JSON.parse(t)); } catch (e) { return null; } })));
)",
                                   texts);
  ASSERT_TRUE(output.is_array());
  ASSERT_EQ(output.size(), texts.size());
  int failures = 0;
  int accepted = 0;
  for (std::size_t i = 0; i < texts.size() && failures < 10; ++i) {
    auto ours = parse(texts[i]);
    if (!ours && ours.error().code == JsonErrorCode::LoneSurrogate) {
      continue;  // JavaScript keeps the unpaired half, which this model cannot hold
    }
    nlohmann::json mine = ours ? nlohmann::json(stringify(*ours)) : nlohmann::json(nullptr);
    accepted += ours.has_value() ? 1 : 0;
    if (mine != output[i]) {
      ADD_FAILURE() << nlohmann::json(texts[i]) << ": " << mine << " vs " << output[i];
      ++failures;
    }
  }
  EXPECT_GT(accepted, 500);
}

// A random document with index-like and ordinary keys, repeats, and every kind of value.
JsValue generated_document(std::mt19937_64& rng, const std::vector<std::string>& texts, int depth) {
  switch (depth <= 0 ? rng() % 4 : rng() % 6) {
    case 0:
      return JsValue(static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) /
                     std::pow(10.0, static_cast<double>(rng() % 8)));
    case 1:
      return JsValue(texts[rng() % texts.size()]);
    case 2:
      return rng() % 2 ? JsValue(true) : JsValue();
    case 3:
      return JsValue(std::bit_cast<double>(rng() & 0x7FEFFFFFFFFFFFFFull));
    case 4: {
      JsArray array;
      for (std::size_t n = rng() % 5; n > 0; --n) {
        array.push_back(generated_document(rng, texts, depth - 1));
      }
      return array;
    }
    default: {
      std::vector<JsEntry> entries;
      for (std::size_t n = rng() % 24; n > 0; --n) {
        std::string key = rng() % 2 ? std::to_string(rng() % 40) : texts[rng() % 50];
        entries.push_back({key, generated_document(rng, texts, depth - 1)});
      }
      return object_from_entries(std::move(entries));
    }
  }
}

TEST(NodeDifferential, DocumentsRoundTrip) {
  if (!node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  std::mt19937_64 rng(1234);
  std::vector<std::string> texts = generated_texts(200, 6);
  nlohmann::json input = nlohmann::json::array();
  for (int i = 0; i < 300; ++i) {
    JsValue doc = generated_document(rng, texts, 4);
    // Written with the pretty writer, but in an order node must restore: index keys first.
    input.push_back(stringify_pretty(doc, 2));
  }
  nlohmann::json output = run_node(R"(
const texts = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
console.log(JSON.stringify(texts.map((t) => [JSON.stringify(JSON.parse(t)), JSON.stringify(JSON.parse(t), null, 2)])));
)",
                                   input);
  ASSERT_TRUE(output.is_array());
  ASSERT_EQ(output.size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    auto ours = parse(input[i].get<std::string>());
    ASSERT_TRUE(ours.has_value()) << ours.error().message;
    ASSERT_EQ(stringify(*ours), output[i][0].get<std::string>());
    ASSERT_EQ(stringify_pretty(*ours, 2), output[i][1].get<std::string>());
  }
}

TEST(NodeDifferential, EncodeUriComponent) {
  if (!node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  std::vector<std::string> texts = generated_texts(3000, 8);
  for (int c = 0; c < 128; ++c) {
    texts.push_back(std::string(1, static_cast<char>(c)));
  }
  nlohmann::json output = run_node(R"(
const texts = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
console.log(JSON.stringify(texts.map((t) => encodeURIComponent(t))));
)",
                                   texts);
  ASSERT_TRUE(output.is_array());
  ASSERT_EQ(output.size(), texts.size());
  int failures = 0;
  for (std::size_t i = 0; i < texts.size() && failures < 10; ++i) {
    if (encode_uri_component(texts[i]) != output[i].get<std::string>()) {
      ADD_FAILURE() << nlohmann::json(texts[i]) << ": " << encode_uri_component(texts[i]) << " vs "
                    << output[i];
      ++failures;
    }
  }
}

// ISO-like instants: valid ones of every form and range, and single mutations of them.
std::vector<std::string> generated_instants(std::size_t count) {
  std::mt19937_64 rng(2024);
  auto two = [&](unsigned max) { return fmt::format("{:02}", rng() % max); };
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string s;
    switch (rng() % 4) {
      case 0:
        s = fmt::format("{:04}", rng() % 10000);
        break;
      case 1:
        s = fmt::format("{}{:06}", rng() % 2 ? '+' : '-', rng() % 300000);
        break;
      default:
        s = fmt::format("{:04}", 1900 + rng() % 200);
        break;
    }
    if (rng() % 5) {
      s += "-" + two(14);
      if (rng() % 5) {
        s += "-" + two(33);
        if (rng() % 3) {
          s += "T" + two(26) + ":" + two(62);
          if (rng() % 2) {
            s += ":" + two(62);
            if (rng() % 2) {
              s += "." + std::to_string(rng() % 100000);
            }
          }
          switch (rng() % 3) {
            case 0:
              s += "Z";
              break;
            case 1:
              s += (rng() % 2 ? "+" : "-") + two(25) + ":" + two(61);
              break;
            default:
              break;  // no zone
          }
        }
      }
    }
    if (rng() % 4 == 0 && !s.empty()) {
      // One mutation: drop, replace or insert a character.
      static const std::string chars = "0123456789-+:.TZtz ";
      std::size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0:
          s.erase(at, 1);
          break;
        case 1:
          s[at] = chars[rng() % chars.size()];
          break;
        default:
          s.insert(at, 1, chars[rng() % chars.size()]);
          break;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

TEST(NodeDifferential, DateParse) {
  if (!node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  std::vector<std::string> texts = generated_instants(6000);
  nlohmann::json output = run_node(R"(
const texts = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
console.log(JSON.stringify(texts.map((t) => { const v = Date.parse(t); return Number.isNaN(v) ? null : v; })));
)",
                                   texts);
  ASSERT_TRUE(output.is_array());
  ASSERT_EQ(output.size(), texts.size());
  int failures = 0;
  int values = 0;
  for (std::size_t i = 0; i < texts.size() && failures < 10; ++i) {
    auto ours = date_parse(texts[i]);
    // Every instant read here is read the same by JavaScript; a text JavaScript cannot read is
    // never an instant here. (JavaScript also reads forms refused here, such as local times.)
    if (ours && ours->has_value()) {
      ++values;
      if (!output[i].is_number() || output[i].get<double>() != **ours) {
        ADD_FAILURE() << texts[i] << ": " << **ours << " vs " << output[i];
        ++failures;
      }
    }
    if (output[i].is_null() && ours && ours->has_value()) {
      ADD_FAILURE() << texts[i] << " is not a date in JavaScript";
      ++failures;
    }
  }
  EXPECT_GT(values, 1000);
}

TEST(NodeDifferential, Trim) {
  if (!node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  // Every character of the first planes' separators, controls and format characters, alone
  // and around a letter.
  std::vector<std::string> texts;
  for (char32_t cp = 0; cp < 0x3100; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      continue;
    }
    std::string c;
    append_utf8(c, cp);
    texts.push_back(c + "x" + c);
  }
  for (char32_t cp : {0xFEFFu, 0xFFFEu, 0x180Eu, 0x200Bu, 0x1D173u}) {
    std::string c;
    append_utf8(c, cp);
    texts.push_back(c + c + "x y" + c);
  }
  nlohmann::json output = run_node(R"(
const texts = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
console.log(JSON.stringify(texts.map((t) => t.trim())));
)",
                                   texts);
  ASSERT_TRUE(output.is_array());
  ASSERT_EQ(output.size(), texts.size());
  int failures = 0;
  for (std::size_t i = 0; i < texts.size() && failures < 10; ++i) {
    if (base::js::js_trim(texts[i]) != output[i].get<std::string>()) {
      ADD_FAILURE() << nlohmann::json(texts[i]) << " vs " << output[i];
      ++failures;
    }
  }
}

// JSON texts of strings made of random UTF-16 escapes (lone surrogates, pairs, reversed
// pairs, controls) and raw characters: JSON.parse then JSON.stringify in Node, and the peer
// reading then `stringify` here, must give the same bytes; keys go through the same path.
TEST(NodeDifferential, LoneSurrogatesRoundTrip) {
  if (!node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  std::mt19937_64 rng(1812);
  const std::vector<std::string> pieces = {
      "\\ud800",        "\\udbff", "\\udc00",      "\\udfff", "\\ud83d\\ude00",
      "\\ude00\\ud83d", "\\u0001", "\\u00e9",      "a",       "\xF0\x9F\x98\x80",
      "\\ud83d\\u0041", "\\\"",    "\xE2\x80\xA8", "\\uFEFF"};
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    const std::size_t n = rng() % 8;
    for (std::size_t k = 0; k < n; ++k) {
      s += pieces[rng() % pieces.size()];
    }
    texts.push_back(i % 2 == 0 ? "\"" + s + "\"" : "{\"" + s + "\":[\"" + s + "\"]}");
  }
  nlohmann::json output = run_node(R"(
const texts = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
console.log(JSON.stringify(texts.map((t) => JSON.stringify(JSON.parse(t)))));
)",
                                   texts);
  ASSERT_TRUE(output.is_array());
  ASSERT_EQ(output.size(), texts.size());
  int failures = 0;
  for (std::size_t i = 0; i < texts.size() && failures < 10; ++i) {
    auto value = parse(texts[i], kPeerParse);
    const std::string theirs = output[i].get<std::string>();
    if (!value && value.error().code == JsonErrorCode::ReservedCharacter) {
      // Refused only for a pair that encodes a reserved character (U+10F800 and up).
      EXPECT_TRUE(reserved_for_lone_surrogate(theirs)) << texts[i];
      continue;
    }
    const std::string ours = value ? stringify(*value) : value.error().message;
    if (ours != theirs) {
      ADD_FAILURE() << texts[i] << ": " << ours << " vs " << theirs;
      ++failures;
    }
  }
}

}  // namespace
}  // namespace base::js
