#pragma once
// The engine marker every process of this program runs the Worker with: the process entry sets
// the variable, and every reader compares its value against the same constant.

#include <string_view>

namespace orrery_client {

inline constexpr std::string_view kWorkerEngineVariable = "ORRERY_WORKER_ENGINE";
inline constexpr std::string_view kNativeWorkerEngine = "native";

}  // namespace orrery_client
