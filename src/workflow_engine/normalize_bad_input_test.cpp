// Hostile and oversized input through the whole road: checking, freezing and decoding end in a
// verdict, without deep recursion and within a time bound, or refuse cleanly.

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/definition.hpp"
#include "workflow_engine/normalize.hpp"
#include "workflow_engine/validation/document.hpp"
#include "workflow_protocol/model/definition.hpp"

namespace workflow_engine::normalize {
namespace {

namespace model = workflow_protocol::model;
using Kind = definition::Wave1DefinitionDecodeError::Kind;

// A thread stack far below the usual 8 MiB: a walk that recursed once per step or per nesting
// level would overflow it. Sanitizer builds keep larger frames, so they get more room.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSmallStack = 1024 * 1024;
#else
constexpr std::size_t kSmallStack = 256 * 1024;
#endif

// Runs `work` on a new thread whose stack is `bytes` long and waits for it.
void run_on_stack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  ASSERT_EQ(started, 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

model::WorkflowSource source_of(std::string content, std::string version) {
  return model::WorkflowSource{std::move(version), "",
                               definition::json_document(std::move(content))};
}

std::string set_chain_document(int steps) {
  std::string text =
      R"~({"version":"4.1","name":"chain","registry":{"vars":["$x(NUMBER)"]},"steps":[)~";
  for (int i = 0; i < steps; ++i) {
    text += R"({"id":"Set_)" + std::to_string(i) + R"(","target":"$x","value":)" +
            std::to_string(i) + R"(,"next":")" +
            (i + 1 < steps ? "Set_" + std::to_string(i + 1) : std::string("Stop_end")) + "\"},";
  }
  return text + R"({"id":"Stop_end"}]})";
}

// A chain of 100 000 steps is checked, frozen and decoded on a small stack: every walk over the
// steps (routes, reachability, cycles, normalization, canonical writing, decoding) is iterative.
TEST(NormalizeBadInput, ChainOfOneHundredThousandStepsOnASmallStack) {
  constexpr int kSteps = 100000;
  const auto source = source_of(set_chain_document(kSteps), "4.1");
  std::optional<std::expected<model::WorkflowDefinition, Wave1NormalizationError>> frozen;
  std::optional<
      std::expected<definition::Wave1DefinitionIr, definition::Wave1DefinitionDecodeError>>
      decoded;
  run_on_stack(kSmallStack, [&] {
    frozen = normalize_wave1(source, nullptr);
    if (frozen->has_value()) {
      decoded = definition::decode_wave1_definition(**frozen);
    }
  });
  ASSERT_TRUE(frozen.has_value());
  ASSERT_TRUE(frozen->has_value()) << (*frozen).error().display();
  ASSERT_TRUE(decoded.has_value());
  ASSERT_TRUE(decoded->has_value()) << (*decoded).error().display();
  EXPECT_EQ((*decoded)->steps.size(), static_cast<std::size_t>(kSteps + 1));
  EXPECT_EQ((*decoded)->entry_node_ids, std::vector<std::string>{"Set_0"});
  EXPECT_TRUE((*decoded)->unreachable_node_ids.empty());
  ASSERT_NE((*decoded)->step("Set_99999"), nullptr);

  // The same chain closed into a ring entered from one more step: the cycle search walks all
  // 100 000 members and reports them as one cycle.
  std::string ring = set_chain_document(kSteps);
  const std::string last_next = R"("next":"Stop_end"})";
  ring.replace(ring.rfind(last_next), last_next.size(),
               R"("next":"Set_0"},{"id":"Set_entry","target":"$x","value":0,"next":"Set_0"})");
  std::optional<model::WorkflowValidation> verdict;
  run_on_stack(kSmallStack,
               [&] { verdict = validation::validate_wave1(source_of(ring, "4.1"), nullptr); });
  ASSERT_TRUE(verdict.has_value());
  EXPECT_FALSE(verdict->valid);
  std::vector<std::string> codes;
  for (const auto& d : verdict->diagnostics) {
    codes.push_back(d.code);
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"IMPLICIT_DAG_CYCLE"}));
  ASSERT_FALSE(verdict->diagnostics.empty());
  EXPECT_EQ(verdict->diagnostics[0].node_id, "Set_0");
}

// `levels` inline subflows, each the only subflow of the one above it; the innermost one's
// Set step ends with `"value":` and `innermost_value` (which may add members that win over the
// step's own).
std::string nested_subflows(int levels, std::string_view innermost_value = "1") {
  const std::string head = R"~({"version":"4.1","name":"n","registry":{"vars":["$x(NUMBER)"]},)~";
  std::string text;
  for (int i = 0; i < levels; ++i) {
    text += head + R"("subflows":{"s":)";
  }
  text += head + R"("steps":[{"id":"Set_a","target":"$x","next":"Stop_end","value":)" +
          std::string(innermost_value) + R"(},{"id":"Stop_end"}]})";
  for (int i = 0; i < levels; ++i) {
    text += R"(},"steps":[{"id":"Subflow_s","subflow":"s","next":"Stop_end"},{"id":"Stop_end"}]})";
  }
  return text;
}

// Inline subflows nested as deep as the reader admits get their verdict, and their frozen form,
// in bounded time: each level is checked once per enclosing level, never once per path.
TEST(NormalizeBadInput, DeeplyNestedSubflowsGetAVerdictInTime) {
  using Clock = std::chrono::steady_clock;
  // Two levels of JSON per subflow (the "subflows" object and the subflow) under a reader that
  // admits 127: 62 subflows are the deepest nesting the checker reads. The frozen form nests
  // three levels per subflow ("subflows", the entry, its "document"), so fewer of them freeze.
  constexpr int kDeepest = 62;
  constexpr int kDeepestFrozen = 41;
  constexpr auto kBound = std::chrono::seconds(10);

  for (const int levels : {1, 20, kDeepestFrozen, kDeepestFrozen + 1, kDeepest}) {
    SCOPED_TRACE(levels);
    const auto frozen = normalize_wave1(source_of(nested_subflows(levels), "4.1"), nullptr);
    if (levels > kDeepestFrozen) {
      // Refused, never frozen into a definition that decoding cannot read back.
      ASSERT_FALSE(frozen.has_value());
      EXPECT_EQ(frozen.error().kind, Wave1NormalizationError::Kind::CanonicalizationFailed);
      EXPECT_TRUE(frozen.error().message.starts_with("recursion limit exceeded at line 1 column "))
          << frozen.error().message;
      continue;
    }
    ASSERT_TRUE(frozen.has_value()) << frozen.error().display();
    const auto ir = definition::decode_wave1_definition(*frozen);
    ASSERT_TRUE(ir.has_value()) << ir.error().display();
    // Every level is frozen, the innermost inside its parent's entry.
    const nlohmann::json* level = &ir->subflows.value.get();
    int depth = 0;
    while (level->contains("s")) {
      ++depth;
      level = &(*level)["s"]["document"]["subflows"];
    }
    EXPECT_EQ(depth, levels);
  }

  // The deepest nesting the reader admits: checked and refused within the bound.
  const auto started = Clock::now();
  const auto deepest = normalize_wave1(source_of(nested_subflows(kDeepest), "4.1"), nullptr);
  EXPECT_LT(Clock::now() - started, kBound);
  EXPECT_FALSE(deepest.has_value());

  // An invalid innermost subflow fails every level above it, each naming the one below.
  const auto before = Clock::now();
  const auto verdict = validation::validate_wave1(
      source_of(nested_subflows(kDeepest, R"(1,"next":"Set_nowhere")"), "4.1"), nullptr);
  EXPECT_LT(Clock::now() - before, kBound);
  ASSERT_EQ(verdict.diagnostics.size(), 1u);
  EXPECT_EQ(verdict.diagnostics[0].code, "INVALID_INLINE_SUBFLOW");
  EXPECT_TRUE(verdict.diagnostics[0].message.starts_with(
      "inline subflow `s` is not independently valid: INVALID_INLINE_SUBFLOW: inline subflow `s`"))
      << verdict.diagnostics[0].message;

  // One level deeper is more nesting than the reader admits: the text is refused as JSON.
  const auto too_deep =
      validation::validate_wave1(source_of(nested_subflows(kDeepest + 1), "4.1"), nullptr);
  ASSERT_EQ(too_deep.diagnostics.size(), 1u);
  EXPECT_EQ(too_deep.diagnostics[0].code, "INVALID_WORKFLOW_JSON");
}

// A valid document is frozen only into text that decoding reads back: the frozen form nests a
// step's value one level deeper than the document does, so a value at the checker's limit is
// refused instead of frozen undecodable.
TEST(NormalizeBadInput, DeepStepValueFreezesOnlyWhenItDecodes) {
  struct Case {
    int levels;  // arrays around the Set value; the document nests three levels more
    bool frozen;
  };
  for (const Case c : {Case{123, true}, Case{124, false}}) {
    SCOPED_TRACE(c.levels);
    const std::string content =
        R"~({"version":"4.1","name":"n","registry":{"vars":["$x(OBJECT)"]},"steps":[)~"
        R"~({"id":"Set_a","target":"$x","next":"Stop_end","value":)~" +
        std::string(c.levels, '[') + std::string(c.levels, ']') + R"(},{"id":"Stop_end"}]})";
    const auto source = source_of(content, "4.1");
    EXPECT_TRUE(validation::validate_wave1(source, nullptr).valid);
    const auto frozen = normalize_wave1(source, nullptr);
    if (!c.frozen) {
      ASSERT_FALSE(frozen.has_value());
      EXPECT_EQ(frozen.error().kind, Wave1NormalizationError::Kind::CanonicalizationFailed);
      EXPECT_TRUE(frozen.error().message.starts_with("recursion limit exceeded at line 1 column "))
          << frozen.error().message;
      continue;
    }
    ASSERT_TRUE(frozen.has_value()) << frozen.error().display();
    const auto ir = definition::decode_wave1_definition(*frozen);
    EXPECT_TRUE(ir.has_value()) << ir.error().display();
  }
}

// A stored definition is read on every event, so its text is outside input too: malformed text
// of every kind is refused as invalid JSON, never crashes, never recurses per level.
TEST(NormalizeBadInput, StoredDefinitionWithBadTextIsInvalidJson) {
  const auto good = normalize_wave1(source_of(set_chain_document(2), "4.1"), nullptr);
  ASSERT_TRUE(good.has_value()) << good.error().display();
  const std::string text(good->document.content.begin(), good->document.content.end());
  const auto with_app = [&](std::string app) {
    std::string changed = text;
    const std::string member = R"("app":null)";
    changed.replace(changed.find(member), member.size(), R"("app":)" + app);
    return changed;
  };
  struct Case {
    std::string_view name;
    std::string content;
  };
  const Case cases[] = {
      {"text that is not UTF-8", with_app("\"\xff\xfe\"")},
      {"truncated UTF-8 sequence", with_app("\"\xe2\x82\"")},
      {"number beyond the double range", with_app("1e400")},
      {"10 000 levels of nesting", with_app(std::string(10000, '[') + std::string(10000, ']'))},
      {"10 000 levels of nesting, unclosed", with_app(std::string(10000, '['))},
      {"empty text", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::WorkflowDefinition stored = *good;
    stored.document = definition::json_document(c.content);
    std::optional<
        std::expected<definition::Wave1DefinitionIr, definition::Wave1DefinitionDecodeError>>
        decoded;
    run_on_stack(kSmallStack, [&] { decoded = definition::decode_wave1_definition(stored); });
    ASSERT_TRUE(decoded.has_value());
    ASSERT_FALSE(decoded->has_value());
    EXPECT_EQ((*decoded).error().kind, Kind::InvalidJson) << (*decoded).error().display();
  }
}

}  // namespace
}  // namespace workflow_engine::normalize
