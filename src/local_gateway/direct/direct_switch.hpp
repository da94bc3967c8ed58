#pragma once
// The device owner's switch for remote direct viewing: `direct-view.json` in the local share
// state directory. A missing file means on; anything unreadable or malformed means off.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace local_gateway::direct {

inline constexpr std::string_view kSwitchFile = "direct-view.json";
inline constexpr std::string_view kSwitchSchema = "orrery.direct-view-switch.v1";

// The switch of one state directory. Immutable; every call reads or writes the file afresh.
class DirectSwitch {
public:
  explicit DirectSwitch(const std::filesystem::path& state_dir);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Whether remote direct viewers are accepted. Never fails. Blocks on file I/O.
  [[nodiscard]] bool enabled() const;
  // Records the state with who set it and when (ms since the epoch), replaced atomically
  // through the safe-file writer (sibling "<stem>.json.<pid>.tmp", mode 0600, flushed); the
  // system error text of the first failing step.
  [[nodiscard]] std::expected<void, std::string> set(bool enabled,
                                                     std::string_view set_by,
                                                     std::int64_t now_ms) const;

private:
  std::filesystem::path path_;
};

}  // namespace local_gateway::direct
