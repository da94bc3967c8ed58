#pragma once
// The service of one home: serve in the foreground, start in the background, stop.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orrery_client/cli/command.hpp"

namespace orrery_client::cli {

class CommandRegistry;

inline constexpr std::string_view kAboutServe = "Run the headless service in the foreground";
inline constexpr std::string_view kAboutStart = "Start the headless service in the background";
inline constexpr std::string_view kAboutStop = "Stop the background service for this home";

struct Serve {};
struct Start {};
struct Stop {};

// Registrations of `serve`, `start` and `stop`, each at its place in the help.
void register_serve(CommandRegistry& registry);
void register_start(CommandRegistry& registry);
void register_stop(CommandRegistry& registry);

inline constexpr std::string_view kMissingHome = "missing required --home <dir>";

// The home path, or the missing-home error text.
[[nodiscard]] std::expected<Path, std::string> require_home(const std::optional<Path>& home);

// The refusal of something that must not happen beside this home's live service ("client
// already running (pid …, bind …)" or "client already running (pid …): …"); nothing when no
// service of the home runs. Blocks for the health probe.
[[nodiscard]] std::optional<std::string> already_running(const Path& home);

// Runs the home's service in the foreground until it stops; nothing, or an error text.
[[nodiscard]] std::expected<void, std::string> serve_home(const Path& home);

// Starts `serve` of this executable detached, waits until it is ready and prints
// "started {bind}"; nothing, or an error text.
[[nodiscard]] std::expected<void, std::string> start_home(const Path& home);

// Stops the home's service, makes sure its process is gone and prints "stopped"; nothing, or
// an error text.
[[nodiscard]] std::expected<void, std::string> stop_home(const Path& home);

}  // namespace orrery_client::cli
