#pragma once
// The Worker run folder of an instruction.

#include <filesystem>
#include <string_view>

namespace orrery_client::worker {

// `home`/var/worker-runs/`id`, every character of the id other than ASCII letters, digits, "_"
// and "-" replaced by "_". Pure; creates nothing.
[[nodiscard]] std::filesystem::path run_dir(const std::filesystem::path& home,
                                            std::string_view instruction_id);

}  // namespace orrery_client::worker
