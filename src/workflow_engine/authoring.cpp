#include "workflow_engine/authoring.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <nlohmann/json.hpp>

namespace workflow_engine::authoring {

namespace {

using validation::Wave1StepFamily;
using validation::WorkflowVersion;
using F = Wave1StepFamily;

constexpr WorkflowVersion v(std::uint16_t major, std::uint16_t minor) {
  return WorkflowVersion{major, minor};
}

constexpr std::array<StepTypeSpec, 31> kSpecs = {{
    {"Set", "Set", v(3, 6), std::nullopt, F::Set},
    {"Branch", "Branch", v(3, 6), std::nullopt, F::Branch},
    {"Check", "Branch", v(3, 6), std::nullopt, F::Branch},
    {"Loop", "Loop", v(3, 6), std::nullopt, F::Loop},
    {"Iteration", "Iteration", v(4, 1), std::nullopt, F::Loop},
    {"Service", "Service", v(3, 6), std::nullopt, F::Service},
    {"Query", "Service", v(3, 6), std::nullopt, F::Service},
    {"API", "API", v(3, 6), std::nullopt, F::Api},
    {"Component", "Component", v(3, 6), std::nullopt, F::Component},
    {"Tool", "Tool", v(3, 17), std::nullopt, F::Tool},
    {"LLM", "LLM", v(3, 6), std::nullopt, F::Llm},
    {"Actor", "Actor", v(3, 20), std::nullopt, F::Actor},
    {"Download", "Download", v(3, 6), std::nullopt, F::Download},
    {"Unzip", "Unzip", v(3, 6), std::nullopt, F::Unzip},
    {"Write", "Write", v(3, 6), std::nullopt, F::Write},
    {"Subflow", "Subflow", v(4, 0), std::nullopt, F::Subflow},
    {"ChildRun", "Subflow", v(4, 0), std::nullopt, F::Subflow},
    {"SpawnChildRun", "Subflow", v(4, 0), std::nullopt, F::Subflow},
    {"GraphPatch", "GraphPatch", v(4, 0), std::nullopt, F::GraphPatch},
    {"Score", "Score", v(4, 1), std::nullopt, F::Score},
    {"Grow", "Grow", v(4, 1), std::nullopt, F::Grow},
    {"Channel", "Channel", v(4, 1), std::nullopt, F::Channel},
    {"Topology", "Topology", v(4, 1), std::nullopt, F::Topology},
    {"Pause", "Pause", v(3, 6), std::nullopt, F::Pause},
    {"Review", "Review", v(4, 0), std::nullopt, F::Review},
    {"Stop", "Stop", v(3, 6), std::nullopt, F::Stop},
    {"Done", "Stop", v(3, 6), std::nullopt, F::Stop},
    {"Noop", "Noop", v(4, 0), std::nullopt, F::Noop},
    {"Fork", "Noop", v(4, 0), std::nullopt, F::Noop},
    {"Swarm", "Swarm", v(3, 6), v(4, 0), std::nullopt},
    {"CVA", "CVA", v(3, 6), std::nullopt, std::nullopt},
}};

// One host family and the state names it reads.
struct HostFamily {
  std::string_view name;
  std::span<const std::string_view> reads;
};

constexpr std::string_view kSliceContextReads[] = {"$projectMeta", "projectMeta", "$zizContent",
                                                   "zizContent"};
constexpr std::string_view kValidateMetaReads[] = {"$projectMeta", "projectMeta",
                                                   "$postCodegenMeta"};
constexpr std::string_view kMetaLayerCommitReads[] = {"$projectMeta"};
constexpr std::string_view kMetaScaleRehydrateReads[] = {
    "$projectMeta",        "projectMeta",       "$enterpriseScope", "$serviceCatalog",
    "$pageCatalog",        "$dataContract",     "minServiceCount",  "minPageCount",
    "minServiceFileCount", "minComponentCount", "minSectionCount",  "projectName",
    "targetLang"};
constexpr std::string_view kMetaItemDbReads[] = {
    "$projectMeta",  "projectMeta",         "$enterpriseScope", "$serviceCatalog", "$pageCatalog",
    "$dataContract", "$generationContract", "$fileOwnership",   "targetLang"};
constexpr std::string_view kProjectMetaReads[] = {"$projectMeta", "projectMeta"};

const std::array<HostFamily, 20> kHostFamilies = {{
    {"SliceContext", kSliceContextReads},
    {"BuildMeta", {}},
    {"ValidateMeta", kValidateMetaReads},
    {"MetaLayerCommit", kMetaLayerCommitReads},
    {"MetaLayerLoad", {}},
    {"MetaScaleRehydrate", kMetaScaleRehydrateReads},
    {"MetaItemDB", kMetaItemDbReads},
    {"NormalizeMeta", kProjectMetaReads},
    {"NormalizeCode", kProjectMetaReads},
    {"ValidateOutputs", {}},
    {"ComponentFetch", {}},
    {"ClearFiles", {}},
    {"SeedTheme", {}},
    {"Brindle", {}},
    {"Formula", {}},
    {"WriteFile", {}},
    {"End", {}},
    {"MetaDiff", {}},
    {"MetaGate", {}},
    {"ReadFile", {}},
}};

constexpr std::string_view kClearExistingId = "Component_ClearExisting";
constexpr std::string_view kClearFiles = "ClearFiles";
constexpr std::string_view kRetry = "retry";
constexpr std::uint64_t kLargestRetryDelay = 2147483647;

const HostFamily* find_host_family(std::string_view name) {
  const auto it = std::ranges::find(kHostFamilies, name, &HostFamily::name);
  return it == kHostFamilies.end() ? nullptr : &*it;
}

// A JSON integer that is not negative, as a count; floats never count, whatever their value.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// Absent, null, false, "", a fraction equal to zero, or an integer in 0..2147483647.
bool retry_delay_honoured(const nlohmann::json& step) {
  const auto it = step.find("retryDelay");
  if (it == step.end() || it->is_null()) {
    return true;
  }
  if (it->is_boolean()) {
    return !it->get<bool>();
  }
  if (it->is_string()) {
    return it->get_ref<const std::string&>().empty();
  }
  if (it->is_number_float()) {
    return it->get<double>() == 0.0;
  }
  const auto n = non_negative_integer(*it);
  return n && *n <= kLargestRetryDelay;
}

}  // namespace

std::span<const StepTypeSpec> step_type_specs() {
  return kSpecs;
}

const StepTypeSpec* family_spec(std::string_view name) {
  const auto it = std::ranges::find(kSpecs, name, &StepTypeSpec::name);
  return it == kSpecs.end() ? nullptr : &*it;
}

std::optional<std::string_view> host_family(std::string_view name) {
  const std::string_view prefix = name.substr(0, name.find('_'));
  if (const HostFamily* family = find_host_family(prefix)) {
    return family->name;
  }
  if (name == kClearExistingId) {
    return kClearFiles;
  }
  return std::nullopt;
}

std::span<const std::string_view> host_family_read_names(std::string_view family) {
  const HostFamily* found = find_host_family(family);
  return found ? found->reads : std::span<const std::string_view>{};
}

std::optional<std::uint64_t> flow_host_retry_max_attempts(const nlohmann::json& step) {
  if (!step.is_object()) {
    return std::nullopt;
  }
  const auto on_error = step.find("onError");
  if (on_error == step.end() || !on_error->is_string() ||
      on_error->get_ref<const std::string&>() != kRetry) {
    return std::nullopt;
  }
  if (!retry_delay_honoured(step)) {
    return std::nullopt;
  }
  const auto count = step.find("retryCount");
  if (count == step.end() || count->is_null()) {
    return 2;
  }
  const auto n = non_negative_integer(*count);
  if (!n || *n == std::numeric_limits<std::uint64_t>::max()) {
    return std::nullopt;
  }
  return *n + 1;
}

}  // namespace workflow_engine::authoring
