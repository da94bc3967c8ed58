#include "local_gateway/satellite/brain_hand/seal.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "base/base64.hpp"
#include "base/js/json.hpp"
#include "base/js/utf8.hpp"
#include "base/random.hpp"
#include "base/utf8_lossy.hpp"
#include "orrery_protocol/hand/authorization.hpp"

namespace local_gateway::satellite::brain_hand::seal {
namespace {

using base::js::JsValue;
using js::SealError;

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kKeyText = 43;
constexpr std::size_t kIvBytes = 12;
constexpr std::size_t kTagBytes = 16;
// The fixed PKCS#8 (RFC 8410) DER header of an X25519 private key, followed by its 32 bytes.
constexpr std::array<unsigned char, 16> kPkcs8Header = {
    0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x6e, 0x04, 0x22, 0x04, 0x20};

// Members every authority holds, in the order a refusal names them; the two legacy grants are
// not required beside an authorization document.
constexpr std::array<std::string_view, 17> kRequiredMembers = {"schema",
                                                               "setupId",
                                                               "leaseId",
                                                               "epoch",
                                                               "tenantId",
                                                               "accountId",
                                                               "brainWorkerNodeId",
                                                               "brainDeviceId",
                                                               "handDeviceId",
                                                               "workspaceRoot",
                                                               "workspaceScope",
                                                               "provenancePolicy",
                                                               "capabilities",
                                                               "taskId",
                                                               "cloudOrigin",
                                                               "handNonce",
                                                               "handEphemeralPublicKey"};

using Key = std::array<unsigned char, kKeyBytes>;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

SealError seal_thrown(std::string_view text) {
  return SealError::thrown(fmt::format("{}{}", kSealPrefix, text));
}

SealError seal_refused(std::string_view text) {
  return SealError::unsupported_case(std::string(text));
}

std::string_view seal_chars(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// A truthy key whose string form is 43 base64url characters, decoded to its 32 bytes.
std::expected<Key, SealError> public_key_bytes(const std::optional<JsValue>& value) {
  if (!value || !value->truthy()) {
    return std::unexpected(seal_thrown(kPublicKeyForm));
  }
  const std::string text = value->to_js_string();
  if (text.size() != kKeyText || !std::all_of(text.begin(), text.end(), is_base64url_char)) {
    return std::unexpected(seal_thrown(kPublicKeyForm));
  }
  const std::string bytes = base::base64::decode_node(text);
  Key key{};
  std::memcpy(key.data(), bytes.data(), key.size());
  return key;
}

std::expected<Key, SealError> draw_key(base::Random& random) {
  Key key{};
  if (!random.fill(std::span<std::uint8_t>(key.data(), key.size()))) {
    return std::unexpected(seal_refused(kNoRandomness));
  }
  return key;
}

std::expected<Pkey, SealError> load_private(const Key& key) {
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.data(), key.size()));
  if (!pkey) {
    return std::unexpected(seal_refused(kKeyNotLoaded));
  }
  return pkey;
}

// The X25519 public key of a private key.
std::expected<Key, SealError> public_of(const Key& private_key) {
  auto pkey = load_private(private_key);
  if (!pkey) {
    return std::unexpected(std::move(pkey.error()));
  }
  Key out{};
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(pkey->get(), out.data(), &length) != 1 || length != out.size()) {
    return std::unexpected(seal_refused(kPublicNotComputed));
  }
  return out;
}

// X25519 agreement; OpenSSL refuses a peer whose shared secret is all zeros.
std::expected<Key, SealError> agree(const Key& private_key, const Key& peer) {
  auto own = load_private(private_key);
  if (!own) {
    return std::unexpected(std::move(own.error()));
  }
  Pkey other(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
  if (!other) {
    return std::unexpected(seal_refused(kKeyNotLoaded));
  }
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own->get(), nullptr));
  Key secret{};
  std::size_t length = secret.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), other.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != secret.size()) {
    return std::unexpected(seal_refused(kPeerRefused));
  }
  return secret;
}

// The AES-256-GCM key: HKDF-SHA-256 of the shared secret, salted with SHA-256 of the canonical
// text, with the schema tag as info. The digest and the derivation fail only when OpenSSL lacks
// the algorithms; that is reported as the cipher's refusal, the nearest of the listed cases.
std::expected<Key, SealError> derive_key(const Key& shared, std::string_view canonical) {
  Key salt{};
  unsigned int salt_length = 0;
  if (EVP_Digest(canonical.data(), canonical.size(), salt.data(), &salt_length, EVP_sha256(),
                 nullptr) != 1) {
    return std::unexpected(seal_refused(kAesRefused));
  }
  // Fetched once and kept for the process: fetching per call costs a provider lookup.
  static EVP_KDF* const hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(hkdf != nullptr ? EVP_KDF_CTX_new(hkdf) : nullptr);
  if (!ctx) {
    return std::unexpected(seal_refused(kAesRefused));
  }
  char digest[] = "SHA256";
  std::string info(kSealSchema);
  Key shared_copy = shared;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, shared_copy.data(), shared_copy.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt_length),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end()};
  Key out{};
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    return std::unexpected(seal_refused(kAesRefused));
  }
  return out;
}

void write_canonical(std::string& out, const std::optional<JsValue>& value);

void write_sorted_members(std::string& out, std::vector<const base::js::JsEntry*> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
    return base::js::cmp_utf16(a->key, b->key) < 0;
  });
  out += '{';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    base::js::write_string(out, entries[i]->key);
    out += ':';
    write_canonical(out, entries[i]->value);
  }
  out += '}';
}

void write_canonical(std::string& out, const std::optional<JsValue>& value) {
  if (!value) {
    out += "null";
    return;
  }
  if (const auto* array = value->get_if<base::js::JsArray>()) {
    out += '[';
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (i > 0) {
        out += ',';
      }
      write_canonical(out, (*array)[i]);
    }
    out += ']';
    return;
  }
  if (const auto* object = value->get_if<base::js::JsObject>()) {
    std::vector<const base::js::JsEntry*> entries;
    entries.reserve(object->entries.size());
    for (const auto& entry : object->entries) {
      entries.push_back(&entry);
    }
    write_sorted_members(out, std::move(entries));
    return;
  }
  base::js::write_value(out, *value);
}

// AES-256-GCM over `plain` with `aad`; gives ciphertext followed by the tag.
std::expected<std::string, SealError> encrypt(const Key& key,
                                              std::span<const unsigned char> iv,
                                              std::string_view plain,
                                              std::string_view aad) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  std::string out(plain.size() + kTagBytes, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int length = 0;
  int final_length = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), dst, &length,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + length, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          dst + plain.size()) != 1) {
    return std::unexpected(seal_refused(kAesRefused));
  }
  return out;
}

// Decrypts and verifies; empty when the tag does not verify.
std::expected<std::optional<std::string>, SealError> decrypt(const Key& key,
                                                             std::string_view sealed,
                                                             std::string_view aad) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  const std::size_t cipher_length = sealed.size() - kIvBytes - kTagBytes;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  std::string out(cipher_length, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  unsigned char tag[kTagBytes];
  std::memcpy(tag, bytes + kIvBytes + cipher_length, kTagBytes);
  int length = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvBytes), nullptr) !=
          1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), dst, &length, bytes + kIvBytes,
                        static_cast<int>(cipher_length)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) != 1) {
    return std::unexpected(seal_refused(kAesRefused));
  }
  int final_length = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), dst + length, &final_length) != 1) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(out));
}

std::string key_text(const Key& key) {
  return base::base64::encode_url(seal_chars(key));
}

}  // namespace

std::optional<JsValue> Authority::get(std::string_view key) const {
  for (const auto& member : members) {
    if (member.key == key) {
      return member.value;
    }
  }
  return std::nullopt;
}

bool Authority::has(std::string_view key) const {
  return std::any_of(members.begin(), members.end(),
                     [key](const AuthorityMember& m) { return m.key == key; });
}

Authority Authority::with(JsValue value) const {
  Authority out = *this;
  for (auto& member : out.members) {
    if (member.key == kBrainKeyMember) {
      member.value = std::move(value);
      return out;
    }
  }
  out.members.push_back(AuthorityMember{std::string(kBrainKeyMember), std::move(value)});
  return out;
}

Authority Authority::from_object(const base::js::JsObject& object) {
  Authority out;
  out.members.reserve(object.entries.size());
  for (const auto& entry : object.entries) {
    out.members.push_back(AuthorityMember{entry.key, entry.value});
  }
  return out;
}

std::string canonical_value(const std::optional<JsValue>& value) {
  std::string out;
  write_canonical(out, value);
  return out;
}

std::string canonical_authority(const Authority& authority) {
  std::vector<const AuthorityMember*> members;
  members.reserve(authority.members.size());
  for (const auto& member : authority.members) {
    members.push_back(&member);
  }
  std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
    return base::js::cmp_utf16(a->key, b->key) < 0;
  });
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    base::js::write_string(out, members[i]->key);
    out += ':';
    write_canonical(out, members[i]->value);
  }
  out += '}';
  return out;
}

std::expected<void, SealError> assert_authority(const Authority& authority) {
  const bool formal = authority.has(kAuthorizationMember);
  if (formal) {
    const auto value = authority.get(kAuthorizationMember);
    if (!value) {
      return std::unexpected(SealError::thrown(std::string(kAuthorizationMissing)));
    }
    nlohmann::json document;
    try {
      document = nlohmann::json::parse(base::js::stringify(*value));
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(
          SealError::thrown(fmt::format("{}{}", kAuthorizationInvalidPrefix, e.what())));
    }
    if (auto checked = orrery_protocol::hand::binding_permissions(document); !checked) {
      return std::unexpected(SealError::thrown(
          fmt::format("{}: {}", checked.error().code_text(), checked.error().message)));
    }
  }
  std::vector<std::string_view> missing;
  for (const std::string_view name : kRequiredMembers) {
    if (formal && (name == "workspaceScope" || name == "capabilities")) {
      continue;
    }
    if (!authority.has(name)) {
      missing.push_back(name);
    }
  }
  if (!missing.empty()) {
    return std::unexpected(
        seal_thrown(fmt::format("{}{}", kMissingFields, fmt::join(missing, ", "))));
  }
  const auto schema = authority.get("schema");
  const std::string* schema_text = schema ? schema->get_if<std::string>() : nullptr;
  if (schema_text == nullptr || *schema_text != kSealSchema) {
    return std::unexpected(seal_thrown(fmt::format("{}{}", kSchemaMustBe, kSealSchema)));
  }
  return {};
}

std::expected<Sealed, SealError> seal_pairing(std::string_view pairing,
                                              const std::optional<JsValue>& recipient,
                                              const Authority& authority,
                                              base::Random& random) {
  if (pairing.empty()) {
    return std::unexpected(seal_thrown(kPairingRequired));
  }
  if (auto checked = assert_authority(authority); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const auto member = authority.get(kHandKeyMember);
  if (!authority.has(kHandKeyMember) || member.has_value() != recipient.has_value() ||
      (member && !member->eq(*recipient))) {
    return std::unexpected(seal_thrown(kRecipientMismatch));
  }
  auto peer = public_key_bytes(recipient);
  if (!peer) {
    return std::unexpected(std::move(peer.error()));
  }
  auto own = draw_key(random);
  if (!own) {
    return std::unexpected(std::move(own.error()));
  }
  auto own_public = public_of(*own);
  if (!own_public) {
    return std::unexpected(std::move(own_public.error()));
  }
  std::string brain_key = key_text(*own_public);
  const std::string canonical = canonical_authority(authority.with(JsValue(brain_key)));
  auto shared = agree(*own, *peer);
  if (!shared) {
    return std::unexpected(std::move(shared.error()));
  }
  auto key = derive_key(*shared, canonical);
  if (!key) {
    return std::unexpected(std::move(key.error()));
  }
  std::array<unsigned char, kIvBytes> iv{};
  if (!random.fill(std::span<std::uint8_t>(iv.data(), iv.size()))) {
    return std::unexpected(seal_refused(kNoRandomness));
  }
  auto cipher = encrypt(*key, iv, pairing, canonical);
  if (!cipher) {
    return std::unexpected(std::move(cipher.error()));
  }
  std::string wire(seal_chars(iv));
  wire += *cipher;
  return Sealed{base::base64::encode_url(wire), std::move(brain_key)};
}

std::expected<std::string, SealError> open_pairing(std::string_view sealed,
                                                   std::string_view brain_public_key,
                                                   std::string_view hand_private_key,
                                                   const Authority& authority) {
  return open_pairing_value(sealed, JsValue(brain_public_key), hand_private_key, authority);
}

std::expected<std::string, SealError> open_pairing_value(
    std::string_view sealed,
    const std::optional<JsValue>& brain_public_key,
    std::string_view hand_private_key,
    const Authority& authority) {
  if (auto checked = assert_authority(authority); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const std::string bytes = base::base64::decode_node(sealed);
  if (bytes.size() < kIvBytes + kTagBytes + 1) {
    return std::unexpected(seal_thrown(kSealedTooShort));
  }
  auto peer = public_key_bytes(brain_public_key);
  if (!peer) {
    return std::unexpected(std::move(peer.error()));
  }
  if (hand_private_key.empty() ||
      !std::all_of(hand_private_key.begin(), hand_private_key.end(), is_base64url_char)) {
    return std::unexpected(seal_thrown(kPrivateKeyForm));
  }
  const std::string der = base::base64::decode_node(hand_private_key);
  if (der.size() != kPkcs8Header.size() + kKeyBytes ||
      std::memcmp(der.data(), kPkcs8Header.data(), kPkcs8Header.size()) != 0) {
    return std::unexpected(seal_refused(kPkcs8Unread));
  }
  Key own{};
  std::memcpy(own.data(), der.data() + kPkcs8Header.size(), own.size());
  const std::string canonical = canonical_authority(authority.with(*brain_public_key));
  auto shared = agree(own, *peer);
  if (!shared) {
    return std::unexpected(std::move(shared.error()));
  }
  auto key = derive_key(*shared, canonical);
  if (!key) {
    return std::unexpected(std::move(key.error()));
  }
  auto plain = decrypt(*key, bytes, canonical);
  if (!plain) {
    return std::unexpected(std::move(plain.error()));
  }
  if (!*plain) {
    return std::unexpected(seal_thrown(kAuthenticationFailed));
  }
  return base::utf8_lossy::decode(**plain);
}

std::expected<HandKeyPair, SealError> generate_hand_key_pair(base::Random& random) {
  auto own = draw_key(random);
  if (!own) {
    return std::unexpected(std::move(own.error()));
  }
  auto pub = public_of(*own);
  if (!pub) {
    return std::unexpected(std::move(pub.error()));
  }
  std::string der(seal_chars(kPkcs8Header));
  der += seal_chars(*own);
  return HandKeyPair{key_text(*pub), base::base64::encode_url(der)};
}

std::expected<std::string, SealError> generate_nonce(base::Random& random) {
  auto bytes = draw_key(random);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  return key_text(*bytes);
}

}  // namespace local_gateway::satellite::brain_hand::seal
