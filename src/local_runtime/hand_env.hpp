#pragma once
// What a Dezi command inherits: the environment names withheld from it (secret-bearing
// variables of this system) and the plain form of an extended-length Windows working folder.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace local_runtime::hand_env {

// Whether a Dezi command must not inherit the variable `name`: its ASCII upper-case form starts
// with "ORRERY_" or "BR_" and the rest holds TOKEN, SECRET, PASSWORD, CREDENTIAL, PRIVATE_KEY or
// API_KEY ending the rest or followed by "_". Only names are tested.
[[nodiscard]] bool withheld_name(std::string_view name);
// The withheld names of this process's environment now (valid UTF-8 names only), in the order
// the environment lists them.
[[nodiscard]] std::vector<std::string> withheld_names();
// This process's environment now, entries whose name or value is not UTF-8 left out.
[[nodiscard]] std::map<std::string, std::string> utf8_environment();
// The ordinary form of an extended-length path (\\?\C:\... or \\?\UNC\...) when that is safe;
// every other path unchanged.
[[nodiscard]] std::filesystem::path plain_cwd(const std::filesystem::path& path);

}  // namespace local_runtime::hand_env
