// Fuzz harness of what the pairing agent reads from outside: a setup as the Cloud answers it and
// a Dezi-serve presence record as another process writes it. Input: one option byte, then the
// text. Option bit 0 clear: the text is a setup; its authority has the schema first and 17
// entries (16 under a formal authorization), and matching it as a lease against itself gives the
// same answer twice. Bit 0 set: the text is the one record of a presence directory; listing it
// succeeds or refuses with one of the unsupported cases, and a listed record came from a live
// process with a fresh heartbeat.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/js/json.hpp"
#include "fuzz/support.hpp"
#include "local_gateway/satellite/brain_hand/agent.hpp"
#include "local_gateway/satellite/brain_hand/presence.hpp"

namespace {

namespace agent = local_gateway::satellite::brain_hand::agent;
namespace presence = local_gateway::satellite::brain_hand::presence;
using base::js::JsObject;
using base::js::JsValue;

void setup_properties(std::string_view text) {
  auto parsed = base::js::parse(text);
  if (!parsed) {
    return;
  }
  auto authority = agent::authority_for(*parsed, JsValue("pk"), JsValue("nonce"), JsValue("bhl_1"),
                                        JsValue(1), "https://cloud.example");
  if (authority) {
    const auto* object = parsed->get_if<JsObject>();
    const bool formal = object != nullptr && object->get("authorization") != nullptr;
    fuzz::require(authority->members.size() == (formal ? 16U : 17U),
                  "an authority with the wrong number of entries");
    fuzz::require(authority->members.front().key == "schema", "an authority not led by schema");
  }
  auto once = agent::lease_matches_setup(*parsed, *parsed);
  auto twice = agent::lease_matches_setup(*parsed, *parsed);
  fuzz::require(once.has_value() == twice.has_value() && (!once || *once == *twice),
                "a lease match that changes between calls");
}

void presence_properties(std::string_view text) {
  static const std::filesystem::path dir = fuzz::scratch_folder() / "presence";
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(dir / "record.json", std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  presence::PairingEnv env;
  env.presence_dir_override = dir.string();
  env.own_pid = static_cast<std::uint32_t>(::getpid());
  const double now = 1.8e12;
  auto listed = presence::list_hand_serve_presences(env, now);
  if (!listed) {
    fuzz::require(listed.error().kind ==
                      local_gateway::satellite::brain_hand::js::PairFail::Kind::Unsupported,
                  "a presence listing failed other than as unsupported");
    return;
  }
  for (const auto& p : *listed) {
    fuzz::require(presence::process_alive(p.pid), "a listed presence of a dead process");
    fuzz::require(!p.written_state_dir.empty(), "a listed presence without a state dir");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const bool is_presence = input.flag();
  const std::string_view text = input.rest();
  if (is_presence) {
    presence_properties(text);
  } else {
    setup_properties(text);
  }
  return 0;
}
