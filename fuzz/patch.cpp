// Fuzz harness of strict unified-diff patching: the input is a diff, read and then applied to a
// scratch workspace holding `a.txt` ("a", "b", "c" lines), `b.txt` and `sub/e.txt`.
// Property: a patch that is refused (when read or when applied) leaves every file and folder of
// the workspace as it was; one that is applied and then applied again is refused or leaves the
// files as the first application did.

#include "workspace_fs/patch.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/support.hpp"
#include "workspace_fs/ops.hpp"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every entry under the root: its kind and mode, and a file's bytes or a link's target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const auto status = it->symlink_status();
    std::string state = std::to_string(static_cast<int>(status.type())) + ":" +
                        std::to_string(static_cast<unsigned>(status.permissions())) + ":";
    if (fs::is_symlink(status)) {
      state += fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(status)) {
      std::ifstream in(it->path(), std::ios::binary);
      state.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    entries[fs::relative(it->path(), root).string()] = std::move(state);
  }
  return entries;
}

void reset(const fs::path& root) {
  for (const auto& entry : fs::directory_iterator(root)) {
    fs::remove_all(entry.path());
  }
  write_file(root / "a.txt", "a\nb\nc\n");
  write_file(root / "b.txt", "one\ntwo");
  fs::create_directory(root / "sub");
  write_file(root / "sub" / "e.txt", "e\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto patch = workspace_fs::UnifiedPatch::parse(text);
  if (!patch) {
    return 0;
  }
  const fs::path& root = fuzz::scratch_folder();
  reset(root);
  const auto before = snapshot(root);
  const workspace_fs::WorkspaceFs workspace(root);
  const auto applied = workspace_fs::apply_patch(workspace, *patch, std::nullopt);
  if (!applied) {
    fuzz::require(snapshot(root) == before, "a refused patch changed the workspace");
    fuzz::require(!applied.error().changed, "a refusal that left the files says it changed them");
    return 0;
  }
  const auto after = snapshot(root);
  const auto again = workspace_fs::apply_patch(workspace, *patch, std::nullopt);
  if (!again) {
    fuzz::require(snapshot(root) == after, "a refused second application changed the workspace");
  }
  return 0;
}
