#include "orrery_protocol/hand/mod.hpp"

#include <fmt/format.h>

namespace orrery_protocol::hand {

std::string binding_command_owner(std::string_view binding, std::string_view run_id) {
  return fmt::format("lease:{}\nrun:{}", binding, run_id);
}

bool command_belongs_to_binding(std::string_view owner, std::string_view binding) {
  return owner == binding || owner.starts_with(fmt::format("lease:{}\nrun:", binding));
}

}  // namespace orrery_protocol::hand
