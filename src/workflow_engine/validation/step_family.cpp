#include "workflow_engine/validation/step_family.hpp"

#include <algorithm>

namespace workflow_engine::validation {

namespace {

constexpr std::array<std::string_view, 23> kFamilyNames = {
    "Set",     "Branch",   "Loop",  "Service", "API",     "Component",  "Tool",  "LLM",
    "Actor",   "Download", "Unzip", "Write",   "Subflow", "GraphPatch", "Score", "Grow",
    "Channel", "Topology", "Pause", "Review",  "Stop",    "Noop",       "Host"};

}  // namespace

std::string_view as_str(Wave1StepFamily family) {
  return kFamilyNames[static_cast<std::size_t>(family)];
}

bool is_control_keyword(std::string_view text) {
  return std::ranges::find(kControlKeywords, text) != kControlKeywords.end();
}

}  // namespace workflow_engine::validation
