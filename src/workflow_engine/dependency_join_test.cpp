#include "workflow_engine/dependency_join.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_protocol/canonical.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace workflow_engine::dependency_join {
namespace {

using nlohmann::json;
using Children = std::vector<std::string>;

json join_json(std::string_view text) {
  auto value = workflow_protocol::codec::read_text<json>(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json();
}

Wave1DependencyJoin declared_join(std::string_view dependencies,
                                  std::string_view children,
                                  std::string_view success = "") {
  std::string text =
      R"~({"schema":"br.workflow.dependency-join.v1","dependencies":)~" + std::string(dependencies);
  if (!success.empty()) {
    text += R"~(,"success":)~" + std::string(success);
  }
  text += "}";
  const json kids = join_json(children);
  auto join = normalize(join_json(text), &kids);
  EXPECT_TRUE(join.has_value()) << (join ? "" : join.error());
  return join ? std::move(*join) : Wave1DependencyJoin{};
}

TEST(DependencyJoinNormalize, RefusalsInCheckOrder) {
  struct Case {
    std::string_view name;
    std::string_view join;
    std::string_view children;  // empty: absent
    std::string_view refusal;
  };
  const Case cases[] = {
      {"other schema", R"~({"schema":"br.workflow.dependency-join.v2","dependencies":{}})~",
       R"~(["a"])~", "schema/dependencies"},
      {"no dependencies", R"~({"schema":"br.workflow.dependency-join.v1"})~", R"~(["a"])~",
       "schema/dependencies"},
      {"not an object", "[]", R"~(["a"])~", "schema/dependencies"},
      {"empty children", R"~({"schema":"br.workflow.dependency-join.v1","dependencies":{}})~", "[]",
       "children"},
      {"absent children", R"~({"schema":"br.workflow.dependency-join.v1","dependencies":{}})~", "",
       "children"},
      {"repeated child", R"~({"schema":"br.workflow.dependency-join.v1","dependencies":{}})~",
       R"~(["a","a"])~", "children"},
      {"unknown member", R"~({"schema":"br.workflow.dependency-join.v1","dependencies":{},"x":1})~",
       R"~(["a"])~", "unknown field"},
      {"foreign dependency head",
       R"~({"schema":"br.workflow.dependency-join.v1","dependencies":{"a":[],"z":[]}})~",
       R"~(["a"])~", "foreign dependency head"},
      {"success not an object",
       R"~({"schema":"br.workflow.dependency-join.v1","dependencies":{"a":[]},"success":[]})~",
       R"~(["a"])~", "success"},
      {"foreign success head",
       R"~({"schema":"br.workflow.dependency-join.v1","dependencies":{"a":[]},"success":{"z":"$ok"}})~",
       R"~(["a"])~", "foreign success head"},
      {"child without dependencies",
       R"~({"schema":"br.workflow.dependency-join.v1","dependencies":{"a":[]}})~", R"~(["a","b"])~",
       "dependencies of b"},
      {"self dependency before the cycle check",
       R"~({"schema":"br.workflow.dependency-join.v1","dependencies":{"a":["a"]}})~", R"~(["a"])~",
       "dependencies of a"},
      {"repeated dependency",
       R"~({"schema":"br.workflow.dependency-join.v1","dependencies":{"a":[],"b":["a","a"]}})~",
       R"~(["a","b"])~", "dependencies of b"},
      {"unknown dependency",
       R"~({"schema":"br.workflow.dependency-join.v1","dependencies":{"a":["q"]}})~", R"~(["a"])~",
       "dependencies of a"},
      {"cycle",
       R"~({"schema":"br.workflow.dependency-join.v1","dependencies":{"a":["b"],"b":["a"]}})~",
       R"~(["a","b"])~", "cycle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json children = c.children.empty() ? json() : join_json(c.children);
    const auto result = normalize(join_json(c.join), c.children.empty() ? nullptr : &children);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.refusal);
  }
}

TEST(DependencyJoinNormalize, SuccessVariables) {
  struct Case {
    std::string_view variable;
    bool accepted;
  };
  const Case cases[] = {{R"~("$ok")~", true}, {R"~("$_a9")~", true}, {R"~("ok")~", false},
                        {R"~("$")~", false},  {R"~("$1x")~", false}, {R"~("$a-b")~", false},
                        {R"~("$é")~", false}, {"true", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    const std::string text =
        R"~({"schema":"br.workflow.dependency-join.v1","dependencies":{"a":[]},"success":{"a":)~" +
        std::string(c.variable) + "}}";
    const json children = join_json(R"~(["a"])~");
    const auto result = normalize(join_json(text), &children);
    EXPECT_EQ(result.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(result.error(), "success of a");
    }
  }
  const auto join = declared_join(R"~({"a":[],"b":["a"]})~", R"~(["b","a"])~", R"~({"b":"$ok"})~");
  EXPECT_EQ(join.dependencies, (std::map<std::string, Children>{{"a", {}}, {"b", {"a"}}}));
  EXPECT_EQ(join.success, (std::map<std::string, std::string>{{"b", "$ok"}}));
  EXPECT_TRUE(join.outcomes.empty());
  EXPECT_TRUE(join.admitted.empty());
}

TEST(DependencyJoinScheduling, ReadyFinishedBlockedAndFailure) {
  auto join = declared_join(R"~({"a":[],"b":["a"],"c":["b"],"d":[]})~", R"~(["a","b","c","d"])~",
                            R"~({"a":"$ok"})~");
  const Children order = {"a", "b", "c", "d"};
  EXPECT_TRUE(ready(join, "a"));
  EXPECT_FALSE(ready(join, "b"));
  EXPECT_FALSE(ready(join, "unknown"));
  EXPECT_EQ(finished(join, "a", {{"ok", json("true")}}), Outcome::Failed);
  EXPECT_EQ(finished(join, "a", {{"ok", json(1)}}), Outcome::Failed);
  EXPECT_EQ(finished(join, "a", {}), Outcome::Failed);
  EXPECT_EQ(finished(join, "a", {{"ok", json(true)}}), Outcome::Succeeded);
  EXPECT_EQ(finished(join, "d", {}), Outcome::Succeeded);

  auto succeeded = join;
  succeeded.outcomes["a"] = Outcome::Succeeded;
  EXPECT_TRUE(ready(succeeded, "b"));
  EXPECT_FALSE(ready(succeeded, "c"));

  join.outcomes["a"] = Outcome::Failed;
  join.outcomes["d"] = Outcome::Succeeded;
  auto admitted = join;
  // One call spreads the block along the chain.
  EXPECT_EQ(propagate_blocked(join, order), (Children{"b", "c"}));
  EXPECT_EQ(propagate_blocked(join, order), Children{});
  // An admitted child is never blocked.
  admitted.admitted.insert("b");
  EXPECT_EQ(propagate_blocked(admitted, order), Children{});

  const json record = json::object({{"type", "x"}});
  EXPECT_EQ(
      failure(join, order, {record}),
      join_json(R"~({"code":"DEPENDENCY_JOIN_FAILED","message":"Dependency join failed: a, b, c",)~"
                R"~("blocked":["b","c"],"failures":[{"type":"x"}]})~"));
  // A child without an outcome counts as not succeeded.
  EXPECT_EQ(failure(succeeded, {"a", "b"}, {})->at("message"), json("Dependency join failed: b"));
  for (const std::string& child : order) {
    join.outcomes[child] = Outcome::Succeeded;
  }
  EXPECT_EQ(failure(join, order, {record}), std::nullopt);
}

TEST(DependencyJoinPersisted, ReadsWritesAndRefusesShapes) {
  namespace codec = workflow_protocol::codec;
  const auto minimal =
      codec::read_text<Wave1DependencyJoin>(R"~({"dependencies":{"a":[],"b":["a"]},"x":1})~");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().text();
  EXPECT_TRUE(minimal->success.empty());
  EXPECT_TRUE(minimal->outcomes.empty());
  EXPECT_TRUE(minimal->admitted.empty());
  EXPECT_EQ(codec::write_text(*minimal),
            R"~({"dependencies":{"a":[],"b":["a"]},"outcomes":{},"admitted":[]})~");

  Wave1DependencyJoin full = *minimal;
  full.success["b"] = "$ok";
  full.outcomes["a"] = Outcome::Blocked;
  full.admitted = {"b", "a"};
  const std::string text = codec::write_text(full);
  EXPECT_EQ(
      text,
      R"~({"dependencies":{"a":[],"b":["a"]},"success":{"b":"$ok"},"outcomes":{"a":"blocked"},"admitted":["a","b"]})~");
  EXPECT_EQ(codec::read_text<Wave1DependencyJoin>(text), full);
  EXPECT_TRUE(workflow_protocol::canonical::canonical_sha256(full).has_value());

  for (const std::string_view bad :
       {R"~({"outcomes":{}})~", R"~({"dependencies":{},"dependencies":{}})~",
        R"~({"dependencies":{"a":"b"}})~", R"~({"dependencies":{},"outcomes":{"a":"done"}})~",
        R"~({"dependencies":{},"admitted":[1]})~", R"~("join")~"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(codec::read_text<Wave1DependencyJoin>(bad).has_value());
  }
  const auto wrong = codec::read_text<Wave1DependencyJoin>(R"~({"dependencies":{"a":3}})~");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().message.find("struct Wave1DependencyJoin"), std::string::npos)
      << wrong.error().message;
}

}  // namespace
}  // namespace workflow_engine::dependency_join
