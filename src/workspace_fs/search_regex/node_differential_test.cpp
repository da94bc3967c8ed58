// Differential test: the search pattern engine against Node.js's RegExp on generated patterns
// and texts (syntax errors and leftmost match starts).

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/node_oracle.hpp"
#include "workspace_fs/search_regex/regex.hpp"

namespace workspace_fs::search_regex {
namespace {


using orrery_testing::node_available;

// Runs `script` under node with a file holding `input` (JSON) as process.argv[2]; the script
// prints one JSON document, which is returned.
nlohmann::json run_node(std::string_view script, const nlohmann::json& input) {
  auto output = orrery_testing::run_node_stdout(script, input.dump());
  return nlohmann::json::parse(output.value_or(""), nullptr, false);
}

constexpr std::string_view kScript = R"(
const fs = require('fs');
const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = cases.map(c => {
  let re;
  try { re = new RegExp(c.p, 'g' + (c.i ? 'i' : '') + (c.m ? 'm' : '')); }
  catch (e) {
    const from = '/' + c.p + '/g' + (c.i ? 'i' : '') + (c.m ? 'm' : '') + ':';
    const to = '/' + c.p + '/' + (c.i ? 'i' : '') + ':';
    return {err: String(e.message).replace(from, () => to)};
  }
  return {at: c.t.map(([t, from]) => {
    re.lastIndex = from;
    try { const m = re.exec(t); return m ? m.index : -1; } catch (e) { return -2; }  // engine limit
  })};
});
process.stdout.write(JSON.stringify(out));
)";

std::string random_pattern(std::mt19937& rng, int depth) {
  static const std::vector<std::string> atoms = {"a",
                                                 "b",
                                                 "c",
                                                 ".",
                                                 "[ab]",
                                                 "[^a]",
                                                 "\\d",
                                                 "\\w",
                                                 "\\s",
                                                 "\\W",
                                                 "x",
                                                 "A",
                                                 "\\n",
                                                 "[a-c]",
                                                 "\\x61",
                                                 "\\u0062",
                                                 "[\\w-]",
                                                 "\\t",
                                                 "[]",
                                                 "[^]",
                                                 "\\.",
                                                 "-",
                                                 "\\B",
                                                 "\\b",
                                                 "^",
                                                 "$",
                                                 "\xC3\xA9",
                                                 "[\xC3\xA0-\xC3\xBF]",
                                                 "\\u212a",
                                                 "\xC5\xBF",
                                                 "[^\xC3\xA9]",
                                                 "s",
                                                 "k",
                                                 "[k-s]",
                                                 "\xC3\x9F",
                                                 "\\u0130",
                                                 "[\\u0100-\\u017f]"};
  static const std::vector<std::string> junk = {
      "\\c",     "\\c1", "[\\c1]", "\\0", "\\08",  "\\1",     "\\9",  "[\\1]", "\\x4",
      "\\u{41}", "(?=",  "(?!",    "(?:", "[z-a]", "[\\d-z]", "{1}",  "{2,1}", "{99999999999}",
      "\\k",     "(",    ")",      "[",   "]",     "{",       "}",    "*",     "+",
      "?",       "|",    "\\",     "{2}", "{1,",   ",",       "{,2}", "-"};
  std::uniform_int_distribution<int> pick(0, 99);
  std::string p;
  const int items = 1 + pick(rng) % 4;
  for (int k = 0; k < items; ++k) {
    const int r = pick(rng);
    std::string atom;
    if (r < 50 || depth > 2) {
      atom = atoms[static_cast<std::size_t>(pick(rng)) % atoms.size()];
    } else if (r < 60) {
      atom = "(" + random_pattern(rng, depth + 1) + ")";
    } else if (r < 67) {
      atom = "(?:" + random_pattern(rng, depth + 1) + "|" + random_pattern(rng, depth + 1) + ")";
    } else if (r < 72) {
      atom = "(?=" + random_pattern(rng, depth + 1) + ")";
    } else if (r < 77) {
      atom = "(?!" + random_pattern(rng, depth + 1) + ")";
    } else if (r < 80) {
      atom = junk[static_cast<std::size_t>(pick(rng)) % junk.size()];
    } else {
      atom = random_pattern(rng, depth + 1) + "|" + random_pattern(rng, depth + 1);
    }
    const int q = pick(rng);
    if (q < 12) {
      atom += "*";
    } else if (q < 20) {
      atom += "+";
    } else if (q < 26) {
      atom += "?";
    } else if (q < 30) {
      atom += "{1,3}";
    } else if (q < 32) {
      atom += "*?";
    }
    p += atom;
  }
  return p;
}

std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> alphabet = {
      "a",        "a",        "b", "b",       "c", "x", "A",
      "1",        " ",        "-", "\n",      "_", ".", "\xC3\xA9",
      "\xC3\x89", "\xC5\xBF", "S", "s",       "K", "k", "\xE2\x84\xAA",
      "\xC3\x9F", "\xC4\xB0", "i", "\xC4\xB1"};
  std::uniform_int_distribution<int> len(0, 12);
  std::uniform_int_distribution<std::size_t> ch(0, alphabet.size() - 1);
  std::string t;
  for (int n = len(rng); n > 0; --n) {
    t += alphabet[ch(rng)];
  }
  return t;
}

TEST(SearchRegexNode, AgreesWithJavaScript) {
  if (!node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  std::mt19937 rng(20261217);
  nlohmann::json cases = nlohmann::json::array();
  for (int n = 0; n < 3000; ++n) {
    nlohmann::json c;
    c["p"] = random_pattern(rng, 0);
    c["i"] = n % 3 != 1;
    c["m"] = n % 3 == 0;
    c["t"] = nlohmann::json::array();
    for (int k = 0; k < 4; ++k) {
      const auto t = random_text(rng);
      c["t"].push_back({t, k == 3 ? t.size() / 2 : 0});
    }
    cases.push_back(std::move(c));
  }
  const auto node = run_node(kScript, cases);
  ASSERT_TRUE(node.is_array());
  ASSERT_EQ(node.size(), cases.size());
  int failures = 0;
  int compared = 0;
  for (std::size_t n = 0; n < cases.size() && failures < 20; ++n) {
    const auto& c = cases[n];
    const auto pattern = c["p"].get<std::string>();
    std::u16string units;
    to_utf16(pattern, units);
    auto re = Regex::make(units, c["i"].get<bool>());
    const auto& want = node[n];
    if (want.contains("err")) {
      if (re) {
        ADD_FAILURE() << pattern << ": node refuses with " << want["err"];
        ++failures;
      } else if (re.error().code == RegexErrorCode::Syntax &&
                 re.error().text() != want["err"].get<std::string>()) {
        ADD_FAILURE() << pattern << ": " << re.error().text() << " vs " << want["err"];
        ++failures;
      }
      continue;
    }
    if (!re) {
      if (re.error().code == RegexErrorCode::Syntax) {
        ADD_FAILURE() << pattern << ": refused with " << re.error().text();
        ++failures;
      }
      continue;
    }
    ++compared;
    re->set_multiline(c["m"].get<bool>());
    // One filter kept across the texts too, as a search keeps it across lines: what it cached
    // for one text must not rule out a match in another.
    LineFilter shared(*re);
    for (std::size_t k = 0; k < c["t"].size(); ++k) {
      std::u16string text;
      to_utf16(c["t"][k][0].get<std::string>(), text);
      const auto f = re->find_from(text, c["t"][k][1].get<std::size_t>());
      const long got = f.found ? static_cast<long>(f.start) : -1;
      // The line filter may only rule out texts without a match.
      LineFilter filter(*re);
      if (c["t"][k][1].get<std::size_t>() == 0 && f.found &&
          !filter.may_match(c["t"][k][0].get<std::string>())) {
        ADD_FAILURE() << pattern << " filtered out " << c["t"][k].dump();
        ++failures;
      }
      if (c["t"][k][1].get<std::size_t>() == 0 && f.found &&
          !shared.may_match(c["t"][k][0].get<std::string>())) {
        ADD_FAILURE() << pattern << " filtered out by a reused filter " << c["t"][k].dump();
        ++failures;
      }
      if (want["at"][k].get<long>() != -2 && got != want["at"][k].get<long>()) {
        ADD_FAILURE() << pattern << " i=" << c["i"] << " m=" << c["m"] << " on " << c["t"][k].dump()
                      << ": " << got << " vs " << want["at"][k];
        ++failures;
      }
    }
  }
  EXPECT_GT(compared, 1000);
}

}  // namespace
}  // namespace workspace_fs::search_regex
