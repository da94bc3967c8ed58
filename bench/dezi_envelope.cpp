// The Dezi's envelope work over the JavaScript value model: verifying a 100 KB call and signing a
// 1 MB result, beside the wire layer's own verify and sign on the same content and a bare HMAC of
// the finished body. Prints each time and the ratio to the wire layer (target: at most 1.5).

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/js/json.hpp"
#include "base/random.hpp"
#include "bench/best_of.hpp"
#include "local_gateway/satellite/brain_hand/serve/envelope.hpp"
#include "orrery_protocol/wire/canonical.hpp"
#include "orrery_protocol/wire/envelope.hpp"

namespace {

using Json = nlohmann::json;
namespace wire = orrery_protocol::wire;
namespace envelope = local_gateway::satellite::brain_hand::serve::envelope;
using base::js::JsValue;

const std::string kSecret = "0123456789abcdef0123456789abcdef-lease-secret";
constexpr int kRounds = 15;

// Tool-result-like JSON of about `bytes`: texts (some escaped or non-ASCII), integers, fractions.
Json document(std::size_t bytes) {
  std::mt19937_64 rng(7);
  Json items = Json::array();
  for (std::size_t approx = 0, i = 0; approx < bytes; ++i) {
    items.push_back({{"path", "/home/user/project/src/file_" + std::to_string(i) + ".rs"},
                     {"line", static_cast<std::int64_t>(rng() % 10000)},
                     {"score", static_cast<double>(rng() % 100000) / 1024.0},
                     {"text", "let x = \"caf\xC3\xA9\";\tfoo(bar) // \xE2\x98\x83 note"},
                     {"ok", i % 2 == 0}});
    approx += 150;
  }
  return Json{{"matches", std::move(items)}, {"complete", true}};
}

struct Fixture {
  Json call_json;
  JsValue call_value;
  std::vector<std::string> caps{"write"};
  JsValue secret{kSecret};
  Json result_json;
  JsValue result_value;
  std::string call_body;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture x;
    x.call_json = *wire::create_authorized_tool_call_envelope(
        "lease-1", 1, 9, "write_file", Json{{"path", "a"}, {"content", document(100'000)}}, kSecret,
        "call_1", nullptr, base::system_random());
    x.call_value = *base::js::parse(x.call_json.dump(), base::js::kPeerParse);
    x.result_json = document(1'000'000);
    x.result_value = *base::js::parse(x.result_json.dump(), base::js::kPeerParse);
    x.call_body = envelope::signed_body(*x.call_value.get_if<base::js::JsObject>());
    return x;
  }();
  return f;
}

void verify_ours() {
  Fixture& f = fixture();
  const JsValue epoch(1);
  const envelope::EnvelopeVerifier verifier{"lease-1", f.caps, &epoch, 8, &f.secret};
  auto ok = envelope::verify_authorized_tool_call_envelope(f.call_value, verifier, false);
  if (!ok) {
    std::abort();
  }
}

void verify_wire() {
  Fixture& f = fixture();
  auto ok = wire::verify_authorized_tool_call_envelope(f.call_json, "lease-1", 1, 8, kSecret,
                                                       f.caps, false);
  if (!ok) {
    std::abort();
  }
}

void hmac_call_body() {
  auto tag = wire::hmac_hex(kSecret, fixture().call_body);
  if (!tag) {
    std::abort();
  }
}

void sign_ours() {
  Fixture& f = fixture();
  auto signed_envelope =
      envelope::create_tool_result_envelope(envelope::CallIds::of(f.call_value), false,
                                            std::move(f.result_value), &f.secret, nullptr, nullptr);
  // Hand the result back for the next round (a move, as the tool's answer is handed over).
  f.result_value = std::move(*signed_envelope->get_if<base::js::JsObject>()->get("result"));
}

void sign_wire() {
  Fixture& f = fixture();
  Json env = Json::object();
  env["schema"] = wire::kResultSchema;
  env["result"] = std::move(f.result_json);
  auto sig = wire::sign_envelope(kSecret, env);
  if (!sig) {
    std::abort();
  }
  f.result_json = std::move(env["result"]);
}

std::string result_body;
void hmac_result_body() {
  auto tag = wire::hmac_hex(kSecret, result_body);
  if (!tag) {
    std::abort();
  }
}

}  // namespace

int main() {
  fixture();
  result_body = wire::canonical_json(fixture().result_json);
  const double verify = bench::best_of(kRounds, verify_ours);
  const double verify_ref = bench::best_of(kRounds, verify_wire);
  const double verify_hmac = bench::best_of(kRounds, hmac_call_body);
  const double sign = bench::best_of(kRounds, sign_ours);
  const double sign_ref = bench::best_of(kRounds, sign_wire);
  const double sign_hmac = bench::best_of(kRounds, hmac_result_body);
  std::printf("verify 100 KB call: ours %.3f ms, wire %.3f ms, bare HMAC %.3f ms, ratio %.2f\n",
              verify * 1e3, verify_ref * 1e3, verify_hmac * 1e3, verify / verify_ref);
  std::printf("sign 1 MB result:   ours %.3f ms, wire %.3f ms, bare HMAC %.3f ms, ratio %.2f\n",
              sign * 1e3, sign_ref * 1e3, sign_hmac * 1e3, sign / sign_ref);
  return 0;
}
