#pragma once
// The process table read from the process file system: no program is started, and only the
// processes whose group matches are looked at closely, so a look costs about one system call
// per process on the system.

#include "process_exec/process_table.hpp"

namespace process_exec::platform {

// Lists /proc, asks each process's group id with getpgid and reads the state of the matching
// ones from /proc/<pid>/stat (a state "Z" is a zombie and does not count). A process that ends
// during the look is left out. Error: kProcReadError when /proc cannot be listed.
class ProcProcessTable final : public ProcessTable {
public:
  // ProcessTable
  [[nodiscard]] GroupObservation live_members(std::int32_t pgid) const override;
};

// Whether this system has a process file system to read (/proc/self/stat is readable).
[[nodiscard]] bool proc_process_table_available();

}  // namespace process_exec::platform
