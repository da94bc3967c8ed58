#include "testing/program_path.hpp"

namespace orrery_testing {

std::string orrery_client_path() {
  return ORRERY_CLIENT_PATH;
}

}  // namespace orrery_testing
