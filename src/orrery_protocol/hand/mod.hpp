#pragma once
// Dezi protocol helpers: owner keys of calls made under a lease binding and the
// owner-to-binding rule.

#include <string>
#include <string_view>

namespace orrery_protocol::hand {

// "lease:<binding>\nrun:<run_id>": the owner key of the calls of one signed run of a lease.
[[nodiscard]] std::string binding_command_owner(std::string_view binding, std::string_view run_id);

// True when `owner` equals `binding` or begins with "lease:<binding>\nrun:".
[[nodiscard]] bool command_belongs_to_binding(std::string_view owner, std::string_view binding);

}  // namespace orrery_protocol::hand
