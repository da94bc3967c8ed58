#pragma once
// The look at the process table that tells which processes of a group are still alive: the
// port, the "ps" form that works on any system, and the choice of the system's table.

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

inline constexpr std::string_view kProcReadError = "proc_read";

// The live members of a group: their pids (never an empty list when there are any), an empty
// list when none is live, or the reason the table could not be read.
using GroupObservation = std::expected<std::vector<std::int32_t>, std::string>;

// Source of the live members of a process group (zombies do not count). Implementations are
// immutable and callable from any thread.
class ProcessTable {
public:
  virtual ~ProcessTable() = default;
  // The live members of group `pgid`, or the reason the table could not be read
  // (kPsExecError, kPsStatusError, kProcReadError). Blocks the calling thread.
  [[nodiscard]] virtual GroupObservation live_members(std::int32_t pgid) const = 0;
};

// Runs "/bin/ps -axo pid=,pgid=,state=" (no shell) and reads its lines. A program start per
// look: the form for systems without a process file system.
class PsProcessTable final : public ProcessTable {
public:
  // The standard output of ps: one process a line, "pid pgid state"; or kPsExecError /
  // kPsStatusError. Blocks the calling thread.
  [[nodiscard]] std::expected<std::string, std::string> list() const;

  // ProcessTable
  [[nodiscard]] GroupObservation live_members(std::int32_t pgid) const override;
};

// The system's table: the process file system's (platform/proc_process_table.hpp) where
// /proc is mounted, else the shared PsProcessTable.
[[nodiscard]] std::shared_ptr<const ProcessTable> system_process_table();

// Pids of the processes of group `pgid` in a table text whose state does not begin with "Z".
// Invalid UTF-8 is tolerated; lines with fewer than three fields or an unparsable pid or group
// are skipped; a trailing carriage return is ignored.
[[nodiscard]] std::vector<std::int32_t> live_group_members(std::string_view table,
                                                           std::int32_t pgid);

// The live members of `pgid` in `table`. Blocks the calling thread.
[[nodiscard]] GroupObservation observe_group(const ProcessTable& table, std::int32_t pgid);

// Whether an observation counts as alive: a live member, or a table that could not be read.
[[nodiscard]] inline bool counts_as_alive(const GroupObservation& observation) {
  return !observation.has_value() || !observation->empty();
}

}  // namespace process_exec
