// Sealing a pairing string and opening it again, beside the same OpenSSL calls made inline
// (X25519 key, public key, agreement on both sides, SHA-256, HKDF-SHA-256, AES-256-GCM both
// ways) with none of the authority checks, canonical text or base64 around them. The ratio is
// printed.

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "base/random.hpp"
#include "bench/ratio_reporter.hpp"
#include "local_gateway/satellite/brain_hand/seal.hpp"

namespace {

namespace seal = local_gateway::satellite::brain_hand::seal;
using base::js::JsValue;

constexpr std::string_view kPairing =
    "bhp1."
    "eyJsZWFzZUlkIjoiYmhsX2xlYXNlMSIsInNlY3JldCI6IjAxMjM0NTY3ODlhYmNkZWYwMTIzNDU2Nzg5YWJjZGVmIn0";

seal::Authority authority_for(const std::string& hand_public) {
  seal::Authority a;
  const auto add = [&a](std::string key, JsValue value) {
    a.members.push_back(seal::AuthorityMember{std::move(key), std::move(value)});
  };
  add("schema", JsValue(seal::kSealSchema));
  for (const char* key :
       {"setupId", "leaseId", "tenantId", "accountId", "brainWorkerNodeId", "brainDeviceId",
        "handDeviceId", "workspaceRoot", "cloudOrigin", "handNonce"}) {
    add(key, JsValue(std::string(key) + "-value"));
  }
  add("epoch", JsValue(3));
  add("workspaceScope", JsValue(nullptr));
  add("provenancePolicy", JsValue(nullptr));
  add("capabilities", JsValue(base::js::JsArray{JsValue("read")}));
  add("taskId", JsValue(nullptr));
  add("handEphemeralPublicKey", JsValue(hand_public));
  return a;
}

void BM_SealAndOpen(benchmark::State& state) {
  auto hand = seal::generate_hand_key_pair(base::system_random());
  const seal::Authority authority = authority_for(hand->public_key);
  for (auto _ : state) {
    auto sealed =
        seal::seal_pairing(kPairing, JsValue(hand->public_key), authority, base::system_random());
    auto opened =
        seal::open_pairing(sealed->sealed, sealed->brain_public_key, hand->private_key, authority);
    if (!opened || *opened != kPairing) {
      state.SkipWithError("round trip failed");
    }
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_SealAndOpen)->Unit(benchmark::kMicrosecond);

using Bytes32 = std::array<unsigned char, 32>;

EVP_PKEY* private_key(const Bytes32& raw) {
  return EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size());
}

Bytes32 agree_inline(const Bytes32& own, const Bytes32& peer) {
  EVP_PKEY* key = private_key(own);
  EVP_PKEY* other = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  Bytes32 secret{};
  std::size_t length = secret.size();
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, other);
  EVP_PKEY_derive(ctx, secret.data(), &length);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(other);
  EVP_PKEY_free(key);
  return secret;
}

Bytes32 key_inline(const Bytes32& shared, const std::string& aad) {
  Bytes32 salt{};
  unsigned int salt_length = 0;
  EVP_Digest(aad.data(), aad.size(), salt.data(), &salt_length, EVP_sha256(), nullptr);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  char digest[] = "SHA256";
  std::string info(seal::kSealSchema);
  Bytes32 ikm = shared;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.data(), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt_length),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end()};
  Bytes32 out{};
  EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

std::string gcm(bool encrypt,
                const Bytes32& key,
                const unsigned char* iv,
                const std::string& in,
                const std::string& aad,
                unsigned char* tag) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(in.size(), '\0');
  int length = 0;
  EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
  EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv, encrypt ? 1 : 0);
  EVP_CipherUpdate(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                   static_cast<int>(aad.size()));
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                   reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (!encrypt) {
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
  }
  int final_length = 0;
  EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + length, &final_length);
  if (encrypt) {
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  }
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

void BM_InlineEvpCalls(benchmark::State& state) {
  Bytes32 hand_private{};
  RAND_bytes(hand_private.data(), 32);
  Bytes32 hand_public{};
  {
    EVP_PKEY* k = private_key(hand_private);
    std::size_t n = 32;
    EVP_PKEY_get_raw_public_key(k, hand_public.data(), &n);
    EVP_PKEY_free(k);
  }
  const std::string aad(600, 'a');  // about the canonical authority's length
  const std::string plain(kPairing);
  for (auto _ : state) {
    Bytes32 brain_private{};
    RAND_bytes(brain_private.data(), 32);
    Bytes32 brain_public{};
    EVP_PKEY* k = private_key(brain_private);
    std::size_t n = 32;
    EVP_PKEY_get_raw_public_key(k, brain_public.data(), &n);
    EVP_PKEY_free(k);
    const Bytes32 key = key_inline(agree_inline(brain_private, hand_public), aad);
    unsigned char iv[12];
    RAND_bytes(iv, sizeof iv);
    unsigned char tag[16];
    const std::string cipher = gcm(true, key, iv, plain, aad, tag);
    const Bytes32 open_key = key_inline(agree_inline(hand_private, brain_public), aad);
    std::string opened = gcm(false, open_key, iv, cipher, aad, tag);
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_InlineEvpCalls)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("seal + open vs the same EVP calls inline (us)", "BM_SealAndOpen",
                       "BM_InlineEvpCalls", 1.2);
  benchmark::Shutdown();
  return 0;
}
