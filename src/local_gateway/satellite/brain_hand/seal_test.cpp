#include "local_gateway/satellite/brain_hand/seal.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/js/json.hpp"
#include "testing/fake_random.hpp"

namespace local_gateway::satellite::brain_hand::seal {
namespace {

using base::js::JsValue;
using js::SealError;

std::vector<std::uint8_t> hex_bytes(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// RFC 7748 section 6.1: Alice's and Bob's private keys and their public keys (base64url).
constexpr std::string_view kAlicePrivateHex =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr std::string_view kBobPrivateHex =
    "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr std::string_view kAlicePublic = "hSDwCYkwp1R0i33ctD73Wg2_Og0mOBr066SpjqqbTmo";
constexpr std::string_view kBobPublic = "3p7bfXt9wbTTW2HC7OQ1Nz-DQ8hbeGdNrfx-FG-IK08";
// Bob's private key in the PKCS#8 form: 302e020100300506032b656e04220420 ‖ Bob's key.
constexpr std::string_view kBobPkcs8 =
    "MC4CAQAwBQYDK2VuBCIEIF2rCH5iSopLeeF_i4OADuZvO7EpJhi2_Rwviyf_iODr";

// The whole-seal vector, computed outside this code (OpenSSL 3.0 command line and Python
// `cryptography` 48):
//   hdr=302e020100300506032b656e04220420
//   echo -n "$hdr$ALICE_PRIVATE_HEX" | xxd -r -p > derod.der   # likewise dezi.der for Bob
//   openssl pkey -inform DER -in derod.der -out derod.pem; same for dezi; dezi_pub.pem by
//   openssl pkey -in dezi.pem -pubout -out dezi_pub.pem
//   openssl pkeyutl -derive -inkey derod.pem -peerkey dezi_pub.pem | xxd -p -c 64
//     -> 4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742 (RFC 7748's K)
//   canonical = json.dumps(authority, sort_keys=True, separators=(',', ':'))   # kCanonical
//   openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:<K>
//     -kdfopt hexsalt:<sha256(canonical)> -kdfopt hexinfo:<hex of the schema tag> HKDF
//     -> 8ad8b9d66d0cd3209ddaa85a724528e46a7a00fa4964dd115a8083012324ee95
//   AESGCM(key).encrypt(bytes(range(0x20, 0x2c)), kPairing, canonical.encode())
//   sealed = base64url(nonce + ciphertext‖tag) without padding
constexpr std::string_view kPairing = "bhp1.eyJsZWFzZUlkIjoiYmhsX2xlYXNlMSJ9";
constexpr std::string_view kCanonical =
    R"({"accountId":"a1","brainDeviceId":"dev_brain","brainEphemeralPublicKey":"hSDwCYkwp1R0i33ctD73Wg2_Og0mOBr066SpjqqbTmo","brainWorkerNodeId":"wn_brain1","capabilities":["read","write"],"cloudOrigin":"https://cloud.example","epoch":3,"handDeviceId":"dev_hand","handEphemeralPublicKey":"3p7bfXt9wbTTW2HC7OQ1Nz-DQ8hbeGdNrfx-FG-IK08","handNonce":"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn","leaseId":"bhl_lease1","provenancePolicy":null,"schema":"orrery.vuzed-avov-pairing-seal.v1","setupId":"bhs_setup1","taskId":null,"tenantId":"t1","workspaceRoot":"/work/space","workspaceScope":null})";
constexpr std::string_view kSealed =
    "ICEiIyQlJicoKSor9VqeRQ5cnhYjSaIEW5yLPgS-T0BN6SXWTin5HwVj17nLZEOXPDnckyvRmf_rZCF1hNEq4_c";

// A key pair made by `openssl genpkey -algorithm X25519 -outform DER` (base64url of the DER) and
// its public key from `openssl pkey -inform DER -pubout -outform DER | tail -c 32`.
constexpr std::string_view kGeneratedPkcs8 =
    "MC4CAQAwBQYDK2VuBCIEICCOtrwP8FMLTlAa-TxCrSJjncxWo85_uU84G2-_4U5i";
constexpr std::string_view kGeneratedPublic = "Ty_NKG6109Z9n5XbGs3BbfRj58yU6PCuq2tSF2I6CgE";

std::string prefixed(std::string_view text) {
  return std::string(kSealPrefix) + std::string(text);
}

// The legacy authority of the vector, in a member order other than the canonical one.
Authority vector_authority() {
  Authority a;
  const auto add = [&a](std::string key, std::optional<JsValue> value) {
    a.members.push_back(AuthorityMember{std::move(key), std::move(value)});
  };
  add("schema", JsValue("orrery.vuzed-avov-pairing-seal.v1"));
  add("setupId", JsValue("bhs_setup1"));
  add("leaseId", JsValue("bhl_lease1"));
  add("epoch", JsValue(3));
  add("tenantId", JsValue("t1"));
  add("accountId", JsValue("a1"));
  add("brainWorkerNodeId", JsValue("wn_brain1"));
  add("brainDeviceId", JsValue("dev_brain"));
  add("handDeviceId", JsValue("dev_hand"));
  add("workspaceRoot", JsValue("/work/space"));
  add("workspaceScope", JsValue(nullptr));
  add("provenancePolicy", JsValue(nullptr));
  add("capabilities", JsValue(base::js::JsArray{JsValue("read"), JsValue("write")}));
  add("taskId", JsValue(nullptr));
  add("cloudOrigin", JsValue("https://cloud.example"));
  add("handNonce", JsValue(std::string(43, 'n')));
  add("handEphemeralPublicKey", JsValue(kBobPublic));
  return a;
}

TEST(PairingSeal, PublicKeysMatchRfc7748) {
  for (const auto& [priv, pub] :
       {std::pair{kAlicePrivateHex, kAlicePublic}, std::pair{kBobPrivateHex, kBobPublic}}) {
    SCOPED_TRACE(pub);
    orrery_testing::FakeRandom random;
    random.script(hex_bytes(priv));
    auto pair = generate_hand_key_pair(random);
    ASSERT_TRUE(pair.has_value()) << pair.error().diagnostic();
    EXPECT_EQ(pair->public_key, pub);
    EXPECT_EQ(pair->private_key.size(), 64u);
  }
  orrery_testing::FakeRandom bob;
  bob.script(hex_bytes(kBobPrivateHex));
  EXPECT_EQ(generate_hand_key_pair(bob)->private_key, kBobPkcs8);
}

TEST(PairingSeal, SealsTheOutsideVectorAndOpensIt) {
  const Authority authority = vector_authority();
  EXPECT_EQ(canonical_authority(authority.with(JsValue(kAlicePublic))), kCanonical);
  // The Derod key first (Alice's), then the 12-byte nonce 0x20..0x2b from the stream.
  orrery_testing::FakeRandom random(0x20);
  random.script(hex_bytes(kAlicePrivateHex));
  auto sealed = seal_pairing(kPairing, JsValue(kBobPublic), authority, random);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().diagnostic();
  EXPECT_EQ(sealed->brain_public_key, kAlicePublic);
  EXPECT_EQ(sealed->sealed, kSealed);
  auto opened = open_pairing(kSealed, kAlicePublic, kBobPkcs8, authority);
  ASSERT_TRUE(opened.has_value()) << opened.error().diagnostic();
  EXPECT_EQ(*opened, kPairing);
}

TEST(PairingSeal, OpensForAKeyMadeByOpensslGenpkey) {
  Authority authority = vector_authority();
  authority.members.back().value = JsValue(kGeneratedPublic);
  orrery_testing::FakeRandom random;
  auto sealed = seal_pairing(kPairing, JsValue(kGeneratedPublic), authority, random);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().diagnostic();
  auto opened = open_pairing(sealed->sealed, sealed->brain_public_key, kGeneratedPkcs8, authority);
  ASSERT_TRUE(opened.has_value()) << opened.error().diagnostic();
  EXPECT_EQ(*opened, kPairing);
}

// Flips the bits of byte `index` of a base64url text's decoded bytes.
std::string flip_byte(std::string_view sealed, std::size_t index) {
  std::string bytes = base::base64::decode_node(sealed);
  bytes[index] = static_cast<char>(bytes[index] ^ 0x01);
  return base::base64::encode_url(bytes);
}

TEST(PairingSeal, AttacksGetTheirExactRefusal) {
  const Authority authority = vector_authority();
  const std::string auth_failed = prefixed(kAuthenticationFailed);
  Authority changed_member = authority;
  changed_member.members[3].value = JsValue(4);  // epoch
  Authority undefined_member = authority;
  undefined_member.members[5].value.reset();  // accountId present but undefined
  const std::string twenty_eight(28, 'x');
  struct Case {
    std::string_view name;
    std::string sealed;
    std::optional<JsValue> brain_key;
    std::string private_key;
    const Authority* authority;
    SealError want;
  };
  const Case cases[] = {
      {"flipped nonce byte", flip_byte(kSealed, 0), JsValue(kAlicePublic), std::string(kBobPkcs8),
       &authority, SealError::thrown(auth_failed)},
      {"flipped ciphertext byte", flip_byte(kSealed, 14), JsValue(kAlicePublic),
       std::string(kBobPkcs8), &authority, SealError::thrown(auth_failed)},
      {"flipped tag byte", flip_byte(kSealed, 12 + kPairing.size() + 3), JsValue(kAlicePublic),
       std::string(kBobPkcs8), &authority, SealError::thrown(auth_failed)},
      {"changed authority member", std::string(kSealed), JsValue(kAlicePublic),
       std::string(kBobPkcs8), &changed_member, SealError::thrown(auth_failed)},
      {"member made undefined", std::string(kSealed), JsValue(kAlicePublic), std::string(kBobPkcs8),
       &undefined_member, SealError::thrown(auth_failed)},
      {"other Derod key", std::string(kSealed), JsValue(kBobPublic), std::string(kBobPkcs8),
       &authority, SealError::thrown(auth_failed)},
      {"wrong private key", std::string(kSealed), JsValue(kAlicePublic),
       std::string(kGeneratedPkcs8), &authority, SealError::thrown(auth_failed)},
      {"44-character key", std::string(kSealed), JsValue(std::string(kAlicePublic) + "="),
       std::string(kBobPkcs8), &authority, SealError::thrown(prefixed(kPublicKeyForm))},
      {"key with + and /", std::string(kSealed),
       JsValue("hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTm+"), std::string(kBobPkcs8), &authority,
       SealError::thrown(prefixed(kPublicKeyForm))},
      {"absent Derod key", std::string(kSealed), std::nullopt, std::string(kBobPkcs8), &authority,
       SealError::thrown(prefixed(kPublicKeyForm))},
      {"zero peer key", std::string(kSealed), JsValue(std::string(43, 'A')), std::string(kBobPkcs8),
       &authority, SealError::unsupported_case(std::string(kPeerRefused))},
      {"raw private key", std::string(kSealed), JsValue(kAlicePublic),
       base::base64::encode_url(std::string(32, '\x07')), &authority,
       SealError::unsupported_case(std::string(kPkcs8Unread))},
      {"private key with padding", std::string(kSealed), JsValue(kAlicePublic),
       std::string(kBobPkcs8) + "=", &authority, SealError::thrown(prefixed(kPrivateKeyForm))},
      {"28-byte text", base::base64::encode_url(twenty_eight), JsValue(kAlicePublic),
       std::string(kBobPkcs8), &authority, SealError::thrown(prefixed(kSealedTooShort))},
      {"29-byte text reaches authentication", base::base64::encode_url(std::string(29, 'x')),
       JsValue(kAlicePublic), std::string(kBobPkcs8), &authority, SealError::thrown(auth_failed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_pairing_value(c.sealed, c.brain_key, c.private_key, *c.authority);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), c.want) << opened.error().diagnostic();
  }
}

TEST(PairingSeal, SealingRefusals) {
  const Authority authority = vector_authority();
  Authority other_recipient = authority;
  other_recipient.members.back().value = JsValue(kAlicePublic);
  Authority no_recipient = authority;
  no_recipient.members.pop_back();
  Authority zero_recipient = authority;
  zero_recipient.members.back().value = JsValue(std::string(43, 'A'));
  Authority wide_recipient = authority;
  wide_recipient.members.back().value = JsValue(std::string(kBobPublic) + "=");
  struct Case {
    std::string_view name;
    std::string_view pairing;
    std::optional<JsValue> recipient;
    const Authority* authority;
    SealError want;
  };
  const Case cases[] = {
      {"empty pairing", "", JsValue(kBobPublic), &authority,
       SealError::thrown(prefixed(kPairingRequired))},
      {"member differs from recipient", kPairing, JsValue(kBobPublic), &other_recipient,
       SealError::thrown(prefixed(kRecipientMismatch))},
      {"recipient absent", kPairing, std::nullopt, &authority,
       SealError::thrown(prefixed(kRecipientMismatch))},
      {"zero recipient", kPairing, JsValue(std::string(43, 'A')), &zero_recipient,
       SealError::unsupported_case(std::string(kPeerRefused))},
      {"44-character recipient", kPairing, JsValue(std::string(kBobPublic) + "="), &wide_recipient,
       SealError::thrown(prefixed(kPublicKeyForm))},
      {"member missing", kPairing, JsValue(kBobPublic), &no_recipient,
       SealError::thrown(prefixed(std::string(kMissingFields) + "handEphemeralPublicKey"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::FakeRandom random;
    auto sealed = seal_pairing(c.pairing, c.recipient, *c.authority, random);
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), c.want) << sealed.error().diagnostic();
  }
}

TEST(PairingSeal, RandomnessFailures) {
  const Authority authority = vector_authority();
  for (const std::size_t failing_call : {1u, 2u}) {
    SCOPED_TRACE(failing_call);
    orrery_testing::FakeRandom random;
    random.fail_from_call(failing_call);
    auto sealed = seal_pairing(kPairing, JsValue(kBobPublic), authority, random);
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), SealError::unsupported_case(std::string(kNoRandomness)));
  }
  orrery_testing::FakeRandom failing;
  failing.set_failing(true);
  EXPECT_EQ(generate_nonce(failing).error(),
            SealError::unsupported_case(std::string(kNoRandomness)));
  EXPECT_EQ(generate_hand_key_pair(failing).error(),
            SealError::unsupported_case(std::string(kNoRandomness)));
  orrery_testing::FakeRandom stream;
  EXPECT_EQ(*generate_nonce(stream), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
}

TEST(PairingSeal, AuthorityChecks) {
  Authority legacy = vector_authority();
  std::erase_if(legacy.members, [](const AuthorityMember& m) {
    return m.key == "workspaceScope" || m.key == "capabilities";
  });
  Authority formal = legacy;
  formal.members.push_back(AuthorityMember{
      "authorization",
      *base::js::parse(R"({"schema":"orrery.hand-authorization.v1","grants":[]})")});
  Authority formal_undefined = legacy;
  formal_undefined.members.push_back(AuthorityMember{"authorization", std::nullopt});
  Authority formal_bad_schema = legacy;
  formal_bad_schema.members.push_back(
      AuthorityMember{"authorization", *base::js::parse(R"({"schema":"x","grants":[]})")});
  Authority wrong_schema = vector_authority();
  wrong_schema.members[0].value = JsValue("orrery.other.v1");
  Authority undefined_schema = vector_authority();
  undefined_schema.members[0].value.reset();
  struct Case {
    std::string_view name;
    const Authority* authority;
    std::optional<SealError> want;
  };
  const std::string schema_text =
      prefixed(std::string(kSchemaMustBe) + "orrery.vuzed-avov-pairing-seal.v1");
  const Case cases[] = {
      {"formal without legacy grants", &formal, std::nullopt},
      {"legacy lacking its grants", &legacy,
       SealError::thrown(prefixed(std::string(kMissingFields) + "workspaceScope, capabilities"))},
      {"undefined authorization", &formal_undefined, SealError::thrown("authorization is missing")},
      {"unsupported authorization schema", &formal_bad_schema,
       SealError::thrown(
           "authorization_schema_unsupported: unsupported Dezi authorization schema x")},
      {"wrong schema", &wrong_schema, SealError::thrown(schema_text)},
      {"undefined schema", &undefined_schema, SealError::thrown(schema_text)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = assert_authority(*c.authority);
    if (!c.want) {
      EXPECT_TRUE(checked.has_value()) << checked.error().diagnostic();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), *c.want);
    }
  }
}

TEST(PairingSeal, CanonicalText) {
  auto value = base::js::parse(R"({"b":1,"a":[{"d":true,"c":null}]})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(canonical_value(*value), R"({"a":[{"c":null,"d":true}],"b":1})");
  Authority a;
  a.members = {{"b", JsValue(1)},
               {"a", std::nullopt},
               {"\xEF\xBC\xA1", JsValue(2)},
               {"\xF0\x9F\x98\x80", JsValue(3)}};
  Authority reordered;
  reordered.members = {a.members[3], a.members[1], a.members[2], a.members[0]};
  // U+1F600 sorts before U+FF21 by UTF-16 code units (a surrogate pair starts with 0xD83D).
  EXPECT_EQ(canonical_authority(a),
            "{\"a\":null,\"b\":1,\"\xF0\x9F\x98\x80\":3,\"\xEF\xBC\xA1\":2}");
  EXPECT_EQ(canonical_authority(reordered), canonical_authority(a));
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::seal
