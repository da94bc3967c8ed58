// Fuzz harness of the two pairing texts a Dezi receives: the one-time pairing string and the
// sealed pairing message. Input: one option byte, then the text. Option bit 0 clear: the text is
// decoded as a pairing string; a string that decodes encodes again to a string that decodes to
// the same record (the normalised record is a fixed point). Bit 0 set: the text is opened as a
// sealed message with a fixed Dezi key and authority; nothing but the message sealed for them
// opens, so every fuzz input is refused, and one shorter than 29 decoded bytes as too short.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/base64.hpp"
#include "base/js/json.hpp"
#include "fuzz/support.hpp"
#include "local_gateway/satellite/brain_hand/seal.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"

namespace {

namespace seal = local_gateway::satellite::brain_hand::seal;
namespace store = local_gateway::satellite::brain_hand::store;
using base::js::JsValue;

// RFC 7748's Bob as the Dezi and Alice's public key as the Derod's.
constexpr std::string_view kHandPkcs8 =
    "MC4CAQAwBQYDK2VuBCIEIF2rCH5iSopLeeF_i4OADuZvO7EpJhi2_Rwviyf_iODr";
constexpr std::string_view kHandPublic = "3p7bfXt9wbTTW2HC7OQ1Nz-DQ8hbeGdNrfx-FG-IK08";
constexpr std::string_view kBrainPublic = "hSDwCYkwp1R0i33ctD73Wg2_Og0mOBr066SpjqqbTmo";

const seal::Authority& authority() {
  static const seal::Authority a = [] {
    seal::Authority out;
    for (const char* key :
         {"setupId", "leaseId", "epoch", "tenantId", "accountId", "brainWorkerNodeId",
          "brainDeviceId", "handDeviceId", "workspaceRoot", "workspaceScope", "provenancePolicy",
          "capabilities", "taskId", "cloudOrigin", "handNonce"}) {
      out.members.push_back(seal::AuthorityMember{key, JsValue(nullptr)});
    }
    out.members.push_back(seal::AuthorityMember{"schema", JsValue(seal::kSealSchema)});
    out.members.push_back(seal::AuthorityMember{"handEphemeralPublicKey", JsValue(kHandPublic)});
    return out;
  }();
  return a;
}

void decode_round_trip(std::string_view text) {
  auto decoded = store::decode_pairing(text);
  if (!decoded) {
    return;
  }
  auto encoded = store::encode_pairing(*decoded);
  fuzz::require(encoded.has_value(), "a decoded record does not encode again");
  auto again = store::decode_pairing(*encoded);
  fuzz::require(again.has_value(), "an encoded record does not decode");
  fuzz::require(base::js::stringify(*again) == base::js::stringify(*decoded),
                "the normalised record is not a fixed point");
}

void open_sealed(std::string_view text) {
  auto opened = seal::open_pairing(text, kBrainPublic, kHandPkcs8, authority());
  fuzz::require(!opened.has_value(), "a fuzz input opened as a sealed pairing");
  if (base::base64::decode_node(text).size() < 29) {
    fuzz::require(
        opened.error().text == std::string(seal::kSealPrefix) + std::string(seal::kSealedTooShort),
        "a short sealed text is not refused as too short");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const bool sealed = input.flag();
  const std::string_view text = input.rest();
  if (sealed) {
    open_sealed(text);
  } else {
    decode_round_trip(text);
  }
  return 0;
}
