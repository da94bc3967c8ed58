#include "local_gateway/satellite/satellite.hpp"

#include <system_error>

namespace local_gateway::satellite {

void Satellite::stop() {
  loop_timers.stop();
  if (direct_connect && direct_connect->listener_count() > 0) {
    direct_connect->send_stop();
  }
  if (hand_serve) {
    hand_serve->release_gate();
    if (auto file = hand_serve->presence_file()) {
      std::error_code ignored;
      std::filesystem::remove(*file, ignored);
    }
  }
  tray_timers.stop();
}

bool Satellite::hand_busy() const {
  if (!hand_serve) {
    return false;
  }
  const auto pool = hand_serve->pool_state();
  return pool.first + pool.second > 0 || hand_serve->live_commands() > 0;
}

}  // namespace local_gateway::satellite
