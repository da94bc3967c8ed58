#include "testing/fake_agent.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace orrery_testing {

FakeAgentBin::FakeAgentBin() : bin_(temp_.path() / "bin") {
  std::filesystem::create_directories(bin_);
  std::filesystem::create_directories(scratch());
}

std::filesystem::path FakeAgentBin::install(std::string_view name, std::string_view scenario) {
  const std::filesystem::path target = bin_ / name;
  // A copy, not a link: the program finds its scenario beside the path it runs from. An earlier
  // copy may still run: it is unlinked rather than overwritten.
  std::filesystem::remove(target);
  std::filesystem::copy_file(ORRERY_FAKE_AGENT_PATH, target);
  std::ofstream(target.string() + ".scenario", std::ios::trunc) << scenario;
  std::filesystem::remove(target.string() + ".record");
  return target;
}

std::vector<nlohmann::json> FakeAgentBin::record(std::string_view name) const {
  std::vector<nlohmann::json> out;
  std::ifstream in((bin_ / name).string() + ".record");
  std::string line;
  while (std::getline(in, line)) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_discarded()) {
      out.push_back(std::move(value));
    }
  }
  return out;
}

std::vector<std::string> FakeAgentBin::received(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& entry : record(name)) {
    if (entry.contains("received")) {
      out.push_back(entry["received"].get<std::string>());
    }
  }
  return out;
}

bool process_gone(int pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (text.empty() || (close != std::string::npos && close + 2 < text.size() &&
                         (text[close + 2] == 'Z' || text[close + 2] == 'X'))) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace orrery_testing
