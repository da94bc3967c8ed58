#pragma once
// The owner dialog port: a yes/no question put to the person at this computer, answered within a
// waiting time. The Linux implementation shows it with zenity when a desktop display is set and
// zenity is installed, else with kdialog (ended when the waiting time runs out), else gives up.
// Tests put fake dialog programs on the search path of the environment they pass.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace local_gateway::platform {

inline constexpr std::string_view kZenityProgram = "zenity";
inline constexpr std::string_view kKdialogProgram = "kdialog";
inline constexpr std::string_view kAllowLabel = "Allow";
inline constexpr std::string_view kDenyLabel = "Deny";
// zenity's exit status when its own timeout ended the dialog.
inline constexpr int kZenityTimeoutStatus = 5;
// How long past the waiting time a dialog program that did not end by itself is left running
// before it is killed (zenity ends itself at its timeout; this bounds a hung one).
inline constexpr std::chrono::seconds kDialogGrace{5};

// What the person answered.
enum class DialogAnswer : std::uint8_t { Allow, Deny, NoAnswer, Unavailable };

// One question.
struct DialogQuestion {
  std::string title;
  std::string text;           // shown as plain text, never as markup
  std::uint64_t wait_s = 45;  // the waiting time; 0 shows nothing
};

// Shows questions. Blocking: call it on a blocking thread; implementations are thread-safe.
class OwnerDialog {
public:
  virtual ~OwnerDialog() = default;
  [[nodiscard]] virtual DialogAnswer ask(const DialogQuestion& question) = 0;
};

// Linux: the dialog programs are looked up along `env`'s PATH and started with exactly `env`
// as their environment; a display is set when DISPLAY or WAYLAND_DISPLAY is not empty there.
[[nodiscard]] std::unique_ptr<OwnerDialog> linux_owner_dialog(
    std::map<std::string, std::string> env);

// The Linux dialog over this process's environment, read at each question.
[[nodiscard]] std::unique_ptr<OwnerDialog> linux_owner_dialog();

}  // namespace local_gateway::platform
