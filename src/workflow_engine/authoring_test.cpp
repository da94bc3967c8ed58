#include "workflow_engine/authoring.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_protocol/codec/record.hpp"

namespace workflow_engine::authoring {
namespace {

using validation::Wave1StepFamily;
using validation::WorkflowVersion;

TEST(FamilySpec, RowsByExactName) {
  struct Case {
    std::string_view name;
    std::string_view canonical;
    WorkflowVersion first;
    std::optional<WorkflowVersion> last;
    std::optional<Wave1StepFamily> family;
  };
  const Case cases[] = {
      {"Done", "Stop", {3, 6}, {}, Wave1StepFamily::Stop},
      {"Swarm", "Swarm", {3, 6}, WorkflowVersion{4, 0}, {}},
      {"CVA", "CVA", {3, 6}, {}, {}},
      {"Tool", "Tool", {3, 17}, {}, Wave1StepFamily::Tool},
      {"Actor", "Actor", {3, 20}, {}, Wave1StepFamily::Actor},
      {"Iteration", "Iteration", {4, 1}, {}, Wave1StepFamily::Loop},
      {"Query", "Service", {3, 6}, {}, Wave1StepFamily::Service},
      {"SpawnChildRun", "Subflow", {4, 0}, {}, Wave1StepFamily::Subflow},
      {"API", "API", {3, 6}, {}, Wave1StepFamily::Api},
      {"Fork", "Noop", {4, 0}, {}, Wave1StepFamily::Noop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StepTypeSpec* row = family_spec(c.name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->canonical_name, c.canonical);
    EXPECT_EQ(row->first_version, c.first);
    EXPECT_EQ(row->last_version, c.last);
    EXPECT_EQ(row->engine_family, c.family);
  }
  for (std::string_view missing : {"done", "Host", "", "Stop "}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(family_spec(missing), nullptr);
  }
  EXPECT_EQ(step_type_specs().size(), 31u);
  EXPECT_LT((WorkflowVersion{3, 6}), (WorkflowVersion{3, 17}));
}

TEST(HostFamily, PrefixOrClearExisting) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> family;
  };
  const Case cases[] = {
      {"ReadFile", "ReadFile"},
      {"ReadFile_2", "ReadFile"},
      {"ReadFile_copy_1", "ReadFile"},
      {"readfile_1", {}},
      {"ReadFiles", {}},
      {"End", "End"},
      {"End_", "End"},
      {"Component", {}},
      {"Component_ClearExisting", "ClearFiles"},
      {"Component_ClearExisting_2", {}},
      {"MetaItemDB_x", "MetaItemDB"},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_family(c.name), c.family);
  }
}

TEST(HostFamilyReadNames, ListsInOrder) {
  const auto names = [](std::string_view family) {
    const auto span = host_family_read_names(family);
    return std::vector<std::string_view>(span.begin(), span.end());
  };
  EXPECT_EQ(names("MetaLayerCommit"), (std::vector<std::string_view>{"$projectMeta"}));
  EXPECT_EQ(names("ReadFile"), (std::vector<std::string_view>{}));
  EXPECT_EQ(names("Nope"), (std::vector<std::string_view>{}));
  EXPECT_EQ(names("ValidateMeta"),
            (std::vector<std::string_view>{"$projectMeta", "projectMeta", "$postCodegenMeta"}));
  EXPECT_EQ(names("MetaScaleRehydrate").size(), 13u);
  EXPECT_EQ(names("MetaScaleRehydrate").back(), "targetLang");
  EXPECT_EQ(names("MetaItemDB").size(), 9u);
  EXPECT_EQ(names("SliceContext").back(), "zizContent");
}

TEST(FlowHostRetryMaxAttempts, HonouredFormsOnly) {
  struct Case {
    std::string_view step;
    std::optional<std::uint64_t> attempts;
  };
  const Case cases[] = {
      {R"({"onError":"retry"})", 2},
      {R"({"onError":"retry","retryCount":0})", 1},
      {R"({"onError":"retry","retryCount":3})", 4},
      {R"({"onError":"retry","retryCount":null})", 2},
      {R"({"onError":"retry","retryCount":-1})", {}},
      {R"({"onError":"retry","retryCount":"3"})", {}},
      {R"({"onError":"retry","retryCount":2.0})", {}},
      {R"({"onError":"retry","retryCount":true})", {}},
      {R"({"onError":"retry","retryCount":18446744073709551614})", 18446744073709551615u},
      {R"({"onError":"retry","retryCount":18446744073709551615})", {}},
      {R"({"onError":"retry","retryDelay":500})", 2},
      {R"({"onError":"retry","retryDelay":2147483647})", 2},
      {R"({"onError":"retry","retryDelay":2147483648})", {}},
      {R"({"onError":"retry","retryDelay":0.0})", 2},
      {R"({"onError":"retry","retryDelay":null,"retryCount":1})", 2},
      {R"({"onError":"retry","retryDelay":false})", 2},
      {R"({"onError":"retry","retryDelay":""})", 2},
      {R"({"onError":"retry","retryDelay":1.5})", {}},
      {R"({"onError":"retry","retryDelay":"1s"})", {}},
      {R"({"onError":"retry","retryDelay":true})", {}},
      {R"({"onError":"retry","retryDelay":-1})", {}},
      {R"({"onError":"retry","retryDelay":[]})", {}},
      {R"({"onError":"Retry"})", {}},
      {R"({"retryCount":3})", {}},
      {R"([])", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const auto step = workflow_protocol::codec::read_text<nlohmann::json>(c.step);
    ASSERT_TRUE(step.has_value()) << step.error().text();
    EXPECT_EQ(flow_host_retry_max_attempts(*step), c.attempts);
  }
}

}  // namespace
}  // namespace workflow_engine::authoring
