#include "local_gateway/satellite/brain_hand/routes.hpp"

#include <fmt/format.h>

#include "base/js/uri.hpp"

namespace local_gateway::satellite::brain_hand::routes {
namespace {

std::string under(std::string_view family, std::string_view id, std::string_view tail = {}) {
  return fmt::format("{}/{}/{}{}", kApiRoot, family, base::js::encode_uri_component(id), tail);
}

}  // namespace

std::string pairing(std::string_view setup_id) {
  return under("pairings", setup_id);
}
std::string pairing_sealed(std::string_view setup_id) {
  return under("pairings", setup_id, "/sealed");
}
std::string pairing_consume(std::string_view setup_id) {
  return under("pairings", setup_id, "/sealed/consume");
}
std::string pairing_adopted(std::string_view setup_id) {
  return under("pairings", setup_id, "/adopted");
}
std::string pairing_fail(std::string_view setup_id) {
  return under("pairings", setup_id, "/fail");
}
std::string lease(std::string_view lease_id) {
  return under("leases", lease_id);
}
std::string lease_hand_admission(std::string_view lease_id) {
  return under("leases", lease_id, "/hand-admission");
}
std::string lease_revoke(std::string_view lease_id) {
  return under("leases", lease_id, "/revoke");
}
std::string connect_calls(std::string_view route_id) {
  return under("connect/routes", route_id, "/calls");
}
std::string connect_result(std::string_view route_id, std::string_view call_id) {
  return fmt::format("{}/results/{}", under("connect/routes", route_id),
                     base::js::encode_uri_component(call_id));
}
std::string connect_result_ack(std::string_view route_id, std::string_view call_id) {
  return connect_result(route_id, call_id) + "/ack";
}
std::string hand_direct_connect(std::string_view device_id) {
  return under("hands", device_id, "/direct-connect");
}

}  // namespace local_gateway::satellite::brain_hand::routes
