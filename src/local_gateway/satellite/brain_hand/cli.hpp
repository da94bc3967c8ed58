#pragma once
// The command line of the words `hand`, `brain` and `vuzed-avov`: the argument rules, the
// environment a verb may touch (`HandCliEnv`), the verb outcome (`HandCli`), the shared context
// (state directory and Worker configuration) and the dispatcher that picks and runs a verb.
// Verbs run one at a time on the calling thread; nothing here holds state between runs.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/js/value.hpp"

namespace local_gateway::satellite::brain_hand::cli {

inline constexpr std::string_view kHelpLine =
    "hand: serve | direct-connect | grant | adopt | capability; vuzed-avov: status | revoke";
inline constexpr std::string_view kNotPorted =
    "only `orrery hand \u2026`, `orrery vuzed-avov \u2026` and `orrery brain \u2026` are ported";
inline constexpr std::string_view kNoHome =
    "no HOME (Node's os.homedir() would read the password database)";
inline constexpr std::string_view kNeedsBoundDevice =
    "\u2717 this command needs a bound device \u2014 run `orrery onboard` first (config.json: cloud + "
    "session)";
inline constexpr std::string_view kUsageText =
    "vuzed-avov (phase 1) usage:\n"
    "  orrery brain lease --hand-device <dev_\u2026> --workspace </abs/on/hand> [--capabilities read] "
    "[--workspace-scope-file <json>] [--task <id>]\n"
    "  orrery hand adopt (--pairing-file /secure/lease.pairing | --pairing-stdin) [--workspace "
    "</abs/here>] [--keep-pairing-file]\n"
    "  orrery hand serve [--once] [--interval-ms 1000]          # foreground serve (gateway also "
    "serves in background)\n"
    "  orrery hand direct-connect <on|off|status>               # local switch for cloud Derod "
    "direct connect (publishes a standing key)\n"
    "  orrery brain connect <self|hands|open|call|close|route>  # a cloud Derod drives a Dezi by "
    "ID (ORRERY_BRAIN_KEY, never --key)\n"
    "  orrery hand grant <list|requests|approve|deny|add|revoke|audit>   # owner grants for paths "
    "outside the workspace, or commands on an unscoped lease\n"
    "  orrery hand capability <list|add|remove> [<name>]         # owner capability servers (MCP, "
    "hardware): add/upgrade/remove + grant, no restart\n"
    "  orrery brain call (--lease <bhl_\u2026> | --hand-device <dev_\u2026>) --tool "
    "<list_dir|read_file|write_file|exec> \u2026\n"
    "  orrery brain capabilities (--lease <bhl_\u2026> | --hand-device <dev_\u2026>)\n"
    "  orrery brain region [--recheck] [--json]                  # egress region verdict (also: "
    "orrery brain status); exit 3 when blocked/unverified\n"
    "  orrery vuzed-avov status\n"
    "  orrery vuzed-avov revoke --lease <bhl_\u2026>";

// The outside world of one verb run, built once by the runtime and passed by reference. Every
// writer call emits exactly one line.
struct HandCliEnv {
  std::vector<std::pair<std::string, std::string>> environment;
  std::chrono::milliseconds request_timeout{20000};
  // Wall-clock milliseconds since the epoch (0 before the epoch).
  std::function<double()> clock;
  std::function<void(std::string_view)> out_writer;
  std::function<void(std::string_view)> err_writer;

  void out(std::string_view line) const;
  void err(std::string_view line) const;
  // The value of the first snapshot entry named exactly `name`.
  [[nodiscard]] std::optional<std::string> var(std::string_view name) const;
  // HOME when set and non-empty, else the unsupported sentence `kNoHome`.
  [[nodiscard]] std::expected<std::string, std::string> home() const;

  // The live environment: the process environment, standard output and error, the system clock.
  [[nodiscard]] static HandCliEnv live();
};

// The outcome of a verb: an exit code, an unsupported operation or a stopped one (each with the
// sentence saying why).
struct HandCli {
  enum class Kind : std::uint8_t { Exit, Unsupported, Stopped };
  Kind kind = Kind::Exit;
  std::int32_t code = 0;
  std::string sentence;

  [[nodiscard]] static HandCli exit(std::int32_t code) { return {Kind::Exit, code, {}}; }
  [[nodiscard]] static HandCli unsupported(std::string sentence) {
    return {Kind::Unsupported, 0, std::move(sentence)};
  }
  [[nodiscard]] static HandCli stopped(std::string sentence) {
    return {Kind::Stopped, 0, std::move(sentence)};
  }
  friend bool operator==(const HandCli&, const HandCli&) = default;
};

// The parsed words: positionals in order, and flags in the order each name was first given
// (each name once, holding its last value).
struct Args {
  std::vector<std::string> positionals;
  std::vector<std::pair<std::string, std::optional<std::string>>> flags;

  // Whether the flag is present, and its optional value.
  [[nodiscard]] std::optional<std::optional<std::string>> flag(std::string_view name) const;
  // The positional at `index`, or "" when there is none.
  [[nodiscard]] std::string positional(std::size_t index) const;
};

[[nodiscard]] Args parse_args(const std::vector<std::string>& words);
// The flag's value, or "true" for a flag given without one.
[[nodiscard]] std::string flag_text(const std::optional<std::string>& value);
// Positional `index` when present and non-empty, else the flag as `flag_text`, else "".
[[nodiscard]] std::string positional_or_flag(const Args& args,
                                             std::size_t index,
                                             std::string_view flag);
// String(value[key]) of an object holding `key`, else "undefined".
[[nodiscard]] std::string prop_text(const base::js::JsValue& value, std::string_view key);

// The serve loop's pause: Number(--interval-ms) (1 without a value, NaN when absent); 1000 for 0
// or NaN, else at least 250 (Infinity stays Infinity).
[[nodiscard]] double interval_ms(const Args& args);
// The ISO-8601 text of finite milliseconds of magnitude at most 8.64e15; else none.
[[nodiscard]] std::optional<std::string> iso_checked(double ms);

// The state directory and the Worker configuration (or why it could not be read).
struct Ctx {
  std::string state_dir;
  std::expected<base::js::JsValue, std::string> config;
};

// The context of a run; fails only without HOME (the unsupported sentence).
[[nodiscard]] std::expected<Ctx, std::string> ctx(const HandCliEnv& env);
// The context of a run whose configuration was read; else the unsupported outcome to return.
[[nodiscard]] std::expected<Ctx, HandCli> ctx_with_conf(const HandCliEnv& env);
// The configuration at `path`: null when unreadable or empty, "config.json holds ..." when it
// does not parse.
[[nodiscard]] std::expected<base::js::JsValue, std::string> load_conf(const std::string& path);
// None when the configuration names a Cloud and a session; else the refusal already written.
[[nodiscard]] std::optional<HandCli> require_conf(const base::js::JsValue& config,
                                                  const HandCliEnv& env);
// Writes the usage text; exit 2 (unsupported without HOME).
[[nodiscard]] HandCli usage(const HandCliEnv& env);

// Picks the verb from the first two positionals of `words` (first word included) and runs it.
[[nodiscard]] HandCli run_with_brain_region(const std::vector<std::string>& words,
                                            const HandCliEnv& env);

}  // namespace local_gateway::satellite::brain_hand::cli
