#include "testing/node_oracle.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace orrery_testing {
namespace {

bool write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

// Starts node with the given arguments, output and errors discarded; its exit status or -1.
int spawn_node(std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("node"));
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool node_available() {
  static const bool available = spawn_node({"-e", "0"}) == 0;
  return available;
}

std::optional<std::string> run_node(std::string_view script, std::string_view input) {
  std::string dir_template = (std::filesystem::temp_directory_path() / "node-oracle-XXXXXX");
  if (mkdtemp(dir_template.data()) == nullptr) {
    return std::nullopt;
  }
  const std::filesystem::path dir(dir_template);
  const auto script_path = dir / "script.js";
  const auto input_path = dir / "input";
  const auto output_path = dir / "output";
  std::optional<std::string> result;
  if (write_file(script_path, script) && write_file(input_path, input) &&
      spawn_node({script_path.string(), input_path.string(), output_path.string()}) == 0) {
    std::ifstream in(output_path, std::ios::binary);
    if (in) {
      result.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return result;
}

}  // namespace orrery_testing
