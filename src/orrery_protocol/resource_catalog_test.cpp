#include "orrery_protocol/resource_catalog.hpp"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::resource_catalog {
namespace {

using nlohmann::json;

TEST(Tokens, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {"Foo-Bar.baz", {"foo-bar.baz", "foo", "bar", "baz"}},
      {"-x-", {"x"}},
      {"two words", {"two", "words"}},
      {"\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89",
       {"\xE4\xB8\x80\xE4\xBA\x8C", "\xE4\xBA\x8C\xE4\xB8\x89"}},
      {"\xE4\xB8\x80", {"\xE4\xB8\x80"}},
      {"word\xE4\xB8\x80", {"word", "\xE4\xB8\x80"}},
      {"\xC3\x89t\xC3\xA9 42", {"\xC3\xA9t\xC3\xA9", "42"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokens(c.text), c.tokens);
  }
  EXPECT_EQ(terms("Read read READ file"), (std::vector<std::string>{"read", "file"}));
  EXPECT_EQ(cut("0123456789", 200), "0123456789");
  EXPECT_EQ(cut("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
}

TEST(TermWeight, ExactAndPrefix) {
  const json card = {{"title", "Spreadsheet"}, {"summary", "sheets"}};
  const Doc doc = doc_of(card);
  EXPECT_EQ(term_weight(doc, "spreadsheet"), 3);
  EXPECT_DOUBLE_EQ(term_weight(doc, "spr"), 0.6 * 3);
  EXPECT_DOUBLE_EQ(term_weight(doc, "she"), 0.6 * 1);
  EXPECT_EQ(term_weight(doc, "sp"), 0);
  const Doc ideo = doc_of(json{{"title", "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89"}});
  EXPECT_EQ(term_weight(ideo, "\xE4\xB8\x80"), 0);
  EXPECT_DOUBLE_EQ(doc.length, 4);
}

json card(std::string id, std::string title, std::string summary, std::string evidence = "") {
  json c = {{"id", id},
            {"kind", "tool"},
            {"layer", "L2"},
            {"title", title},
            {"summary", summary},
            {"capabilities", {"pdf.read"}},
            {"availability", {{"state", "executable"}}}};
  if (!evidence.empty()) {
    c["evidence"] = {{"status", evidence}};
  }
  return c;
}

std::vector<std::string> ids(const std::vector<json>& cards) {
  std::vector<std::string> out;
  for (const auto& c : cards) {
    out.push_back(c.value("id", std::string("-")));
  }
  return out;
}

TEST(Search, HalfOfTermsAndPhrase) {
  std::vector<json> cards = {card("a", "Pdf reader", "reads pdf files"),
                             card("b", "Image tool", "resize images")};
  cards[1]["capabilities"] = {"image.resize"};
  EXPECT_TRUE(search(cards, "pdf zip tar", Filter{}, 10).cards.empty());
  const auto unfiltered = rank_among(cards, "pdf zip tar", Filter{}, false, 0, 0);
  ASSERT_EQ(unfiltered.size(), 1U);
  EXPECT_EQ(unfiltered[0].second["id"], "a");
  EXPECT_EQ(ids(search(cards, "pdf zip", Filter{}, 10).cards), (std::vector<std::string>{"a"}));
  const auto phrase = rank_among(cards, "pdf files", Filter{}, true, 0, 0);
  const auto no_phrase = rank_among(cards, "files pdf", Filter{}, true, 0, 0);
  EXPECT_NEAR(phrase[0].first, no_phrase[0].first * 1.5, 1e-9);
}

TEST(Search, EvidenceAndOrdering) {
  const std::vector<json> cards = {card("c", "Pdf", "x"), card("b", "Pdf", "x", "recommended"),
                                   card("a", "Pdf", "x", "stale")};
  const auto ranked = rank_among(cards, "pdf", Filter{}, true, 0, 0);
  ASSERT_EQ(ranked.size(), 3U);
  EXPECT_EQ(ranked[0].second["id"], "b");
  EXPECT_NEAR(ranked[0].first, ranked[1].first * 1.25, 1e-9);
  EXPECT_NEAR(ranked[2].first, ranked[1].first * 0.8, 1e-9);

  json bindable = card("0", "Other", "y");
  bindable["availability"]["state"] = "bindable";
  json no_id = card("z", "Other", "y");
  no_id.erase("id");
  const auto empty = search({card("y", "Other", "y"), bindable, no_id, card("x", "Other", "y")},
                            "  ", Filter{}, 10);
  EXPECT_EQ(ids(empty.cards), (std::vector<std::string>{"-", "x", "y", "0"}));
  const auto none = search(cards, "pdf", Filter{}, 0);
  EXPECT_TRUE(none.cards.empty());
  EXPECT_EQ(none.counts.at("tool"), 3U);
}

TEST(Filter, Admits) {
  const json c = card("a", "t", "s");
  EXPECT_TRUE((Filter{{"tool"}, "L2", {"pdf.read"}}).admits(c));
  EXPECT_FALSE((Filter{{"brain"}, std::nullopt, {}}).admits(c));
  EXPECT_FALSE((Filter{{}, "L3", {}}).admits(c));
  EXPECT_FALSE((Filter{{}, std::nullopt, {"pdf.read", "x"}}).admits(c));
  json no_caps = c;
  no_caps["capabilities"] = "pdf.read";
  EXPECT_FALSE((Filter{{}, std::nullopt, {"pdf.read"}}).admits(no_caps));
  EXPECT_TRUE((Filter{}).admits(no_caps));
}

TEST(ToolCards, PlainEntry) {
  const json entry = {{"id", "dev:pdftool"},
                      {"kind", "program"},
                      {"provider", "program"},
                      {"capabilities", {"execute", "pdf.read"}},
                      {"interface", {{"plugin", "pdfx"}}}};
  const auto cards = tool_cards(entry);
  ASSERT_EQ(cards.size(), 1U);
  const json& c = cards[0];
  EXPECT_EQ(c["id"], "tool:dev:pdftool");
  EXPECT_EQ(c["title"], "pdftool");
  EXPECT_EQ(c["summary"], "program on the Workspace Device: execute, pdf.read");
  EXPECT_EQ(c["tags"], json::array({"program", "plugin"}));
  EXPECT_EQ(c["use"]["snippet"]["requires"]["capabilities"], json::array({"pdf.read"}));
  EXPECT_EQ(c["owner"],
            json({{"plugin", "pdfx"}, {"ref", "dev:pdftool"}, {"source", "device-manifest"}}));
  EXPECT_EQ(c["schema"], "orrery.resource-card.v1");
  const json only_execute = {{"id", "t"}, {"capabilities", {"execute"}}};
  EXPECT_EQ(tool_card(only_execute)["use"]["snippet"]["requires"]["capabilities"],
            json::array({"execute"}));
  EXPECT_EQ(tool_card(only_execute)["tags"], json::array({"tool"}));
}

TEST(ToolCards, McpMembers) {
  const json entry = {{"id", "mcp:files"},
                      {"kind", "mcp"},
                      {"deviceId", "laptop"},
                      {"capabilities", {"fs.read", "fs.write", "other"}},
                      {"interface", {{"server", "files-srv"}}},
                      {"provides",
                       {{"fs.write", {{"tool", "write"}, {"arguments", {"path", "mode?"}}}},
                        {"fs.read", {{"tool", "read"}, {"description", "  Reads a file "}}},
                        {"ignored", {{"tool", ""}}}}}};
  const auto cards = tool_cards(entry);
  ASSERT_EQ(cards.size(), 3U);
  EXPECT_EQ(cards[0]["id"], "tool:mcp:files:fs.read");
  EXPECT_EQ(cards[0]["summary"], "Reads a file (files-srv on laptop)");
  const json& write = cards[1];
  EXPECT_EQ(write["summary"], "MCP tool write of files-srv (files-srv on laptop)");
  EXPECT_EQ(write["use"]["snippet"]["in"]["args"], json::array({"write", {{"path", "<path>"}}}));
  const std::string note = write["use"]["note"];
  EXPECT_TRUE(
      note.starts_with("A Tool_ step names tool \"write\", requires `fs.write` and passes "
                       "in.args [\"write\", {arguments}]; Orrery binds it by rule to the "
                       "Device that offers files-srv"));
  EXPECT_TRUE(note.ends_with(" Optional arguments: mode."));
  EXPECT_EQ(cards[2]["id"], "tool:mcp:files");
  EXPECT_EQ(cards[2]["capabilities"], json::array({"other"}));
}

}  // namespace
}  // namespace orrery_protocol::resource_catalog
