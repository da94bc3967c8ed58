// Differential tests: the JavaScript-exact helpers against Node.js on generated inputs.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_gateway/js.hpp"
#include "local_gateway/mirror/js/number.hpp"

namespace local_gateway::mirror::js {
namespace {

namespace fs = std::filesystem;

bool node_available() {
  FILE* pipe = popen("command -v node >/dev/null 2>&1", "r");
  if (pipe == nullptr) {
    return false;
  }
  return pclose(pipe) == 0;
}

// Runs `script` under node with the path of a file holding `input` (JSON) as process.argv[1];
// the script prints one JSON document, which is returned.
nlohmann::json run_node(std::string_view script, const nlohmann::json& input) {
  std::string dir_template = (fs::temp_directory_path() / "js-node-XXXXXX").string();
  const char* dir = mkdtemp(dir_template.data());
  if (dir == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return {};
  }
  fs::path script_path = fs::path(dir) / "script.js";
  fs::path input_path = fs::path(dir) / "input.json";
  std::ofstream(script_path) << script;
  std::ofstream(input_path) << input.dump();
  std::string command = fmt::format("node '{}' '{}'", script_path.string(), input_path.string());
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
      output.append(buf, n);
    }
    EXPECT_EQ(pclose(pipe), 0) << output;
  }
  fs::remove_all(dir);
  return nlohmann::json::parse(output, nullptr, false);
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
    double x = local_gateway::js::js_string_to_number(texts[i]);
    std::string ours =
        std::isnan(x) ? "NaN" : fmt::format("{:016x}", std::bit_cast<std::uint64_t>(x));
    if (ours != output[i].get<std::string>()) {
      ADD_FAILURE() << nlohmann::json(texts[i]) << ": " << ours << " vs " << output[i];
      ++failures;
    }
  }
}

}  // namespace
}  // namespace local_gateway::mirror::js
