// The frozen definition depends on what a document says, never on how its text orders it: the
// same document gives a byte-identical definition in a row, on 8 threads at once, and after its
// object members, its steps and its registry lists are shuffled.

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/scripted_expression_port.hpp"
#include "workflow_engine/definition.hpp"
#include "workflow_engine/normalize.hpp"
#include "workflow_engine/validation/document.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace workflow_engine::normalize {
namespace {

namespace model = workflow_protocol::model;
using nlohmann::json;

// Every family the general profile runs, with a registry of every section.
constexpr std::string_view kEveryFamily = R"~({
  "version": "4.1", "name": "orders", "profile": "general",
  "registry": {
    "vars": ["$total(NUMBER)", "$items(LIST)", "$answer(OBJECT)", "$n(NUMBER)"],
    "services": ["Billing(SERVICE)", "Orders(SERVICE)", "Audit(SERVICE)"],
    "apis": [{"id": "weather", "url": "/v1/{city}"}, {"id": "rates", "url": "/r"}],
    "components": ["Render", "Chart"],
    "schemas": {"Answer": {"type": "object"}, "Other": {"type": "string"}},
    "files": {"inputs": ["/data/in", "/data/more"], "artifacts": ["/out", "/reports"]}
  },
  "steps": [
    {"id": "Set_start", "target": "$total", "value": 0, "next": "Query_Orders"},
    {"id": "Query_Orders", "in": {"since": 1, "tags": ["a", "b"]}, "out": {"$items": "rows"},
     "next": "Loop_each"},
    {"id": "Loop_each", "source": "=$items", "mode": "parallel", "maxIterations": 10,
     "children": ["Service_Billing"], "next": "Check_big"},
    {"id": "Service_Billing", "in": {"item": "=item"}, "next": "EXIT_BRANCH"},
    {"id": "Check_big", "cases": [["=$total > 10", "API_weather"], ["ELSE", "LLM_ask"]],
     "next": "Stop_end"},
    {"id": "API_weather", "in": {"pathParams": {"city": "x"}}, "next": "Channel_c"},
    {"id": "LLM_ask", "model": "vendor/model",
     "in": {"prompt": "hi", "output_config": {"format": {"type": "json_schema", "schemaRef": "Answer"}}},
     "next": "Channel_c"},
    {"id": "Channel_c", "channel": "q", "action": "recv", "wait": true, "maxWaitMs": 100,
     "next": "Pause_p"},
    {"id": "Pause_p", "resumeResultTarget": "$answer", "timeout": {"sec": 5, "on": "Stop_end"},
     "next": "Download_report"},
    {"id": "Download_report", "source": "/data/in/a.csv", "defaultDir": "out", "next": "Write_w"},
    {"id": "Write_w", "target": "/out/r.txt", "next": "Stop_end"},
    {"id": "Stop_end"}
  ]
})~";

// Writes `value` as JSON text with the members of every object in a shuffled order.
void write_shuffled(const json& value, std::mt19937& random, std::string& out) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (const auto& [key, unused] : value.items()) {
      keys.push_back(key);
    }
    std::ranges::shuffle(keys, random);
    out += '{';
    for (std::size_t i = 0; i < keys.size(); ++i) {
      out += (i == 0 ? "" : ",") + json(keys[i]).dump() + ":";
      write_shuffled(value.at(keys[i]), random, out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      out += i == 0 ? "" : ",";
      write_shuffled(value[i], random, out);
    }
    out += ']';
  } else {
    out += value.dump();
  }
}

// The document with its steps and every registry list in a shuffled order, written with its
// members shuffled too.
void shuffle_array(json& array, std::mt19937& random) {
  auto elements = array.get<std::vector<json>>();
  std::ranges::shuffle(elements, random);
  array = json(std::move(elements));
}

std::string shuffled(std::uint32_t seed, bool registry_lists = false) {
  std::mt19937 random(seed);
  json document = *workflow_protocol::codec::read_text<json>(kEveryFamily);
  shuffle_array(document["steps"], random);
  if (registry_lists) {
    json& registry = document["registry"];
    for (const char* section : {"vars", "services", "apis", "components"}) {
      shuffle_array(registry[section], random);
    }
    shuffle_array(registry["files"]["inputs"], random);
    shuffle_array(registry["files"]["artifacts"], random);
  }
  std::string text;
  write_shuffled(document, random, text);
  return text;
}

model::WorkflowSource every_family_source(std::string content) {
  return model::WorkflowSource{"4.1", "", definition::json_document(std::move(content))};
}

// The frozen definition as text, so that a difference shows where it is.
std::string frozen_text(
    const std::expected<model::WorkflowDefinition, Wave1NormalizationError>& d) {
  if (!d) {
    return "refused: " + d.error().display();
  }
  return std::string(d->definition_id.text()) + "\n" + d->canonical_digest + "\n" +
         d->registry_digest + "\n" + d->frozen_bindings_digest + "\n" +
         d->provenance.diagnostic_digest + "\n" +
         std::string(d->document.content.begin(), d->document.content.end());
}

TEST(NormalizeDeterminism, ShuffledDocumentsFreezeToTheSameBytes) {
  const orrery_testing::ScriptedExpressionPort port;
  const auto first = normalize_wave1(every_family_source(std::string(kEveryFamily)), nullptr, port);
  if (!first) {
    for (const auto& d : first.error().validation.diagnostics) {
      ADD_FAILURE() << d.code << " | " << d.message << " | " << d.path.value_or("");
    }
  }
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ(normalize_wave1(every_family_source(std::string(kEveryFamily)), nullptr, port), first);
  for (std::uint32_t seed = 1; seed <= 25; ++seed) {
    const std::string text = shuffled(seed);
    SCOPED_TRACE(text);
    const auto again = normalize_wave1(every_family_source(text), nullptr, port);
    EXPECT_EQ(frozen_text(again), frozen_text(first));
    EXPECT_EQ(again, first);
  }
}

// Registry lists are frozen sorted, so their written order does not show either.
TEST(NormalizeDeterminism, ShuffledRegistryListsFreezeToTheSameBytes) {
  const orrery_testing::ScriptedExpressionPort port;
  const auto first = normalize_wave1(every_family_source(std::string(kEveryFamily)), nullptr, port);
  ASSERT_TRUE(first.has_value());
  for (std::uint32_t seed = 1; seed <= 25; ++seed) {
    const auto again = normalize_wave1(every_family_source(shuffled(seed, true)), nullptr, port);
    EXPECT_EQ(frozen_text(again), frozen_text(first));
  }
}

TEST(NormalizeDeterminism, EightThreadsAtOnce) {
  const orrery_testing::ScriptedExpressionPort port;
  const auto first = normalize_wave1(every_family_source(std::string(kEveryFamily)), nullptr, port);
  ASSERT_TRUE(first.has_value());
  std::vector<std::expected<model::WorkflowDefinition, Wave1NormalizationError>> results(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      threads.emplace_back([&results, &port, i] {
        for (int round = 0; round < 20; ++round) {
          results[i] = normalize_wave1(
              every_family_source(shuffled(static_cast<std::uint32_t>(i * 100 + round))), nullptr,
              port);
          if (!results[i]) {
            return;
          }
        }
      });
    }
  }
  for (const auto& result : results) {
    EXPECT_EQ(result, first);
  }
}

}  // namespace
}  // namespace workflow_engine::normalize
