#pragma once
// Pieces every way of starting a child in this library shares: close-on-exec pipes, the argument
// and environment arrays handed to posix_spawn, and ignoring SIGPIPE so that writing to a child
// that closed its input fails instead of ending this program. Internal to this library.

#include <expected>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"

namespace process_exec {

// Both ends of one pipe.
struct Pipe {
  base::UniqueFd read;
  base::UniqueFd write;
};

// A new pipe whose ends close on exec; the errno on failure.
[[nodiscard]] std::expected<Pipe, int> make_pipe();
// Pointers to the texts, followed by a null pointer, as posix_spawn takes them. The texts must
// outlive the result.
[[nodiscard]] std::vector<char*> c_strings(std::vector<std::string>& texts);
// On first use, sets SIGPIPE to be ignored in this process when it had the default action.
void ignore_sigpipe_once();

}  // namespace process_exec
