#pragma once
// The look at the process table that tells which processes of a group are still alive.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace process_exec {

inline constexpr std::string_view kPsProgram = "/bin/ps";
inline constexpr std::string_view kPsListArg = "-axo";
inline constexpr std::string_view kPsFormatArg = "pid=,pgid=,state=";
// Why the table could not be read.
inline constexpr std::string_view kPsExecError = "ps_exec";
inline constexpr std::string_view kPsStatusError = "ps_status";

// Source of the process table as text: one process a line, "pid pgid state". Implementations
// are immutable and callable from any thread.
class ProcessTable {
public:
  virtual ~ProcessTable() = default;
  // The table text, or kPsExecError / kPsStatusError. Blocks the calling thread.
  [[nodiscard]] virtual std::expected<std::string, std::string> list() const = 0;
};

// Runs "/bin/ps -axo pid=,pgid=,state=" (no shell) and returns its standard output.
class PsProcessTable final : public ProcessTable {
public:
  // ProcessTable
  [[nodiscard]] std::expected<std::string, std::string> list() const override;
};

// The shared PsProcessTable.
[[nodiscard]] std::shared_ptr<const ProcessTable> system_process_table();

// The live members of a group: their pids (never an empty list when there are any), an empty
// list when none is live, or the reason the table could not be read.
using GroupObservation = std::expected<std::vector<std::int32_t>, std::string>;

// Pids of the processes of group `pgid` in a table text whose state does not begin with "Z".
// Invalid UTF-8 is tolerated; lines with fewer than three fields or an unparsable pid or group
// are skipped; a trailing carriage return is ignored.
[[nodiscard]] std::vector<std::int32_t> live_group_members(std::string_view table,
                                                           std::int32_t pgid);

// Reads the table and picks the live members of `pgid`. Blocks the calling thread.
[[nodiscard]] GroupObservation observe_group(const ProcessTable& table, std::int32_t pgid);

// Whether an observation counts as alive: a live member, or a table that could not be read.
[[nodiscard]] inline bool counts_as_alive(const GroupObservation& observation) {
  return !observation.has_value() || !observation->empty();
}

}  // namespace process_exec
