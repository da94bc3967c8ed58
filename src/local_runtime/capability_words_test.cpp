#include "local_runtime/capability_words.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace local_runtime::capability_words {
namespace {

TEST(CapabilityWords, Registered) {
  struct Case {
    std::string_view word;
    bool registered;
  };
  const Case cases[] = {
      {"llm.chat", true},
      {"execute", true},
      {"workflow.run", true},
      {"app.generate", true},
      {"LLM.CHAT", false},
      {"llm.chat ", false},
      {"llm", false},
      {"code.test.unit-2", true},
      {"code.lang.go", true},
      {"hand.browser_read", true},
      {"hand.", false},
      {"code.lang.", false},
      {"language.Rust", false},
      {"language.c++", true},
      {"code.build.a b", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(capability_registered(c.word), c.registered);
  }
}

TEST(CapabilityWords, SuggestionsOfTheFamily) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(capability_suggestions("social.unknown"),
            (V{"social.channels", "social.media.upload", "social.post.draft", "social.post.publish",
               "social.post.schedule", "social.post.validate"}));
  EXPECT_EQ(capability_suggestions("build.zig"),
            (V{"build.cmake", "build.dotnet", "build.go", "build.gradle", "build.just",
               "build.make", "build.maven", "build.rust"}));
  EXPECT_EQ(capability_suggestions("storage"), (V{"storage.disk"}));
  EXPECT_TRUE(capability_suggestions("nothing.here").empty());
  EXPECT_TRUE(capability_suggestions("code.lang.go").empty());
}

TEST(CapabilityWords, DocumentText) {
  const std::string doc = capability_words_json();
  EXPECT_TRUE(
      doc.starts_with("{\n  \"schema\": \"orrery.capability-words.v1\",\n  \"words\": [\n"
                      "    \"app.generate\",\n    \"br.compile\",\n"));
  EXPECT_NE(doc.find("    \"workflow.run\"\n  ],\n  \"openPrefixes\": [\n    \"code.lang.\",\n"),
            std::string::npos);
  EXPECT_TRUE(doc.ends_with("    \"language.\",\n    \"hand.\"\n  ]\n}\n"));
  const auto parsed = nlohmann::ordered_json::parse(doc);
  EXPECT_EQ(parsed["words"].size(), 61u);
  EXPECT_EQ(parsed["openPrefixes"].size(), 5u);
  EXPECT_EQ(parsed.dump(2) + "\n", doc);
}

}  // namespace
}  // namespace local_runtime::capability_words
