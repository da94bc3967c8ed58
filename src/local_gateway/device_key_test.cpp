#include "local_gateway/device_key.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "local_gateway/config.hpp"

namespace local_gateway::device_key {
namespace {

// Bytes of a hexadecimal text.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

std::array<std::uint8_t, 32> seed_of(std::string_view hex) {
  const std::string bytes = unhex(hex);
  std::array<std::uint8_t, 32> seed{};
  std::copy(bytes.begin(), bytes.end(), seed.begin());
  return seed;
}

TEST(DeviceKey, SignsAsRfc8032) {
  // The first two test vectors of RFC 8032, section 7.1.
  struct Case {
    std::string_view name, seed, message, signature;
  };
  const Case cases[] = {
      {"empty message", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701"
       "cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"one byte", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d"
       "0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = DeviceKey::from_seed(seed_of(c.seed));
    ASSERT_TRUE(key.has_value());
    const std::string signature = key->sign_base64(unhex(c.message));
    EXPECT_EQ(signature.size(), 88u);
    EXPECT_EQ(signature, base::base64::encode(unhex(c.signature)));
  }
}

TEST(DeviceKey, SignsWithTheKeyFileSeed) {
  // A key file in Node's layout gives the seed whose key signs; the signature verifies with
  // the same key's public half.
  const std::string seed_hex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  const std::string der = unhex("302e020100300506032b657004220420") + unhex(seed_hex);
  const std::string pem = "-----BEGIN PRIVATE KEY-----\n" + base::base64::encode(der) +
                          "\n-----END PRIVATE KEY-----\n";
  const auto seed = config::node_pem_seed(pem);
  ASSERT_TRUE(seed.has_value());
  const auto key = DeviceKey::from_seed(*seed);
  ASSERT_TRUE(key.has_value());
  const std::string message = "device presence";
  const auto signature = base::base64::decode(key->sign_base64(message));
  ASSERT_TRUE(signature.has_value());

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed->data(), seed->size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                             signature->size(),
                             reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()),
            1);
}

}  // namespace
}  // namespace local_gateway::device_key
