#pragma once
// A temporary folder for one test, with a home inside it and the environment a child process
// of the test gets; the folder is removed (without following links) when the test ends.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orrery_testing {

// Extra or replacing environment entries: name and value.
using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// Turns entries into "NAME=value" texts, the form an environment vector holds.
[[nodiscard]] std::vector<std::string> make_env(const EnvEntries& entries);

// Owns one fresh folder under the system's temporary folder (mode 0700). The destructor removes
// it recursively; symbolic links inside are removed, never followed, and folders whose mode
// forbids removal are made writable first. Not thread-safe; confined to the test's thread.
class TempHome {
public:
  // Creates root/, root/home and root/tmp. Throws std::runtime_error when it cannot.
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // The temporary folder itself.
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  // root()/home, the HOME of child processes.
  [[nodiscard]] std::filesystem::path home() const { return root_ / "home"; }
  // root()/relative.
  [[nodiscard]] std::filesystem::path path(std::string_view relative) const {
    return root_ / relative;
  }

  // The environment of a child process as name/value entries: HOME=home(), TMPDIR=root()/tmp,
  // PATH (the test's own, or "/usr/local/bin:/usr/bin:/bin"), LANG=C.UTF-8; then `extra`, whose
  // entries replace those of the same name. Nothing else of the test's environment leaks in.
  [[nodiscard]] EnvEntries env_entries(const EnvEntries& extra = {}) const;
  // env_entries() as "NAME=value" texts.
  [[nodiscard]] std::vector<std::string> env(const EnvEntries& extra = {}) const;

  // Writes a file below root() (folders created as needed) and returns its path.
  std::filesystem::path write_file(std::string_view relative, std::string_view content) const;

private:
  std::filesystem::path root_;
};

// Removes `path` and everything below it without following symbolic links; returns whether
// nothing is left. Exposed for tests of the removal itself.
bool remove_tree(const std::filesystem::path& path);

}  // namespace orrery_testing
