#pragma once
// Installs the fake agent program (testing/fake_agent) under agent names in a temporary bin
// folder, gives each copy its scenario, and reads back what each copy recorded: its argv, its
// environment, its process ids and every line it received.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "testing/temp_dir.hpp"

namespace orrery_testing {

// A bin folder of fake agents for one test. Not thread-safe.
class FakeAgentBin {
public:
  FakeAgentBin();

  // The bin folder.
  [[nodiscard]] const std::filesystem::path& dir() const { return bin_; }
  // A scratch folder beside the bin folder (for working folders and agent files).
  [[nodiscard]] std::filesystem::path scratch() const { return temp_.path() / "work"; }
  // Copies the fake agent to `<dir>/<name>` with `scenario` (JSON text) beside it; gives its path.
  std::filesystem::path install(std::string_view name, std::string_view scenario = "{}");
  // Everything `<dir>/<name>` recorded so far, one JSON object per entry, in order.
  [[nodiscard]] std::vector<nlohmann::json> record(std::string_view name) const;
  // The lines `<dir>/<name>` received so far.
  [[nodiscard]] std::vector<std::string> received(std::string_view name) const;

private:
  TempDir temp_;
  std::filesystem::path bin_;
};

// Whether `pid` is gone (or only a zombie) within `limit`, looked up in /proc.
[[nodiscard]] bool process_gone(int pid, std::chrono::milliseconds limit);

}  // namespace orrery_testing
