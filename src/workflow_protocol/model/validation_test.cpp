#include "workflow_protocol/model/validation.hpp"

#include <gtest/gtest.h>

#include "workflow_protocol/canonical.hpp"
#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/capability.hpp"

namespace workflow_protocol::model {
namespace {

TEST(WorkflowDiagnostic, PathAndNodeIdOnlyWhenPresent) {
  struct Case {
    std::string_view name;
    WorkflowDiagnostic diagnostic;
    std::string_view text;
  };
  const Case cases[] = {
      {"bare error",
       {WorkflowDiagnosticLevel::Error, "INVALID_PROFILE", "m", std::nullopt, std::nullopt},
       R"({"level":"error","code":"INVALID_PROFILE","message":"m"})"},
      {"warning with both",
       {WorkflowDiagnosticLevel::Warning, "W", "m", "steps.Set_a", "Set_a"},
       R"({"level":"warning","code":"W","message":"m","path":"steps.Set_a","nodeId":"Set_a"})"},
      {"node id without path",
       {WorkflowDiagnosticLevel::Error, "C", "m", std::nullopt, "n"},
       R"({"level":"error","code":"C","message":"m","nodeId":"n"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codec::write_text(c.diagnostic), c.text);
    const auto back = codec::read_text<WorkflowDiagnostic>(c.text);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, c.diagnostic);
  }
}

TEST(WorkflowValidation, FourFieldsInOrder) {
  const WorkflowValidation validation{
      "4.1",
      "general",
      {{WorkflowDiagnosticLevel::Warning, "STOP_NOT_FOUND_WARNING", "m", "steps", std::nullopt}},
      true};
  EXPECT_EQ(codec::write_text(validation),
            R"({"version":"4.1","profile":"general","diagnostics":[{"level":"warning",)"
            R"("code":"STOP_NOT_FOUND_WARNING","message":"m","path":"steps"}],"valid":true})");
  // A list of diagnostics digests as its canonical JSON.
  const auto digest = canonical::canonical_sha256(validation.diagnostics);
  ASSERT_TRUE(digest.has_value());
  EXPECT_TRUE(digest->starts_with("sha256:"));
}

TEST(EngineControlOperation, OperationStringsInPayloadOrder) {
  const auto names = codec::EnumTraits<EngineControlOperation>::names();
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[static_cast<std::size_t>(EngineControlOperation::SetBreakpoints)],
            "set_breakpoints");
  EXPECT_EQ(names[static_cast<std::size_t>(EngineControlOperation::RestoreCheckpoint)],
            "restore_checkpoint");
  EXPECT_EQ(codec::write_text(std::vector<EngineControlOperation>{
                EngineControlOperation::RerunNode, EngineControlOperation::ExecuteFrom}),
            R"(["rerun_node","execute_from"])");
}

}  // namespace
}  // namespace workflow_protocol::model
