#include "local_gateway/device_key.hpp"

#include <openssl/evp.h>

#include <cstdlib>

#include "base/base64.hpp"

namespace local_gateway::device_key {

namespace {

// Length of an Ed25519 signature.
constexpr std::size_t kSignatureBytes = 64;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

struct DeviceKey::Impl {
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
};

DeviceKey::DeviceKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DeviceKey::DeviceKey(DeviceKey&&) noexcept = default;
DeviceKey& DeviceKey::operator=(DeviceKey&&) noexcept = default;
DeviceKey::~DeviceKey() = default;

std::optional<DeviceKey> DeviceKey::from_seed(const std::array<std::uint8_t, 32>& seed) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) {
    return std::nullopt;
  }
  return DeviceKey(std::make_unique<Impl>(Impl{std::move(key)}));
}

std::string DeviceKey::sign_base64(std::string_view bytes) const {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned char signature[kSignatureBytes];
  std::size_t length = sizeof signature;
  // Ed25519 signing with a valid key fails only when memory runs out, which is not handled.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, impl_->key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &length,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
      length != kSignatureBytes) {
    std::abort();
  }
  return base::base64::encode(
      std::string_view(reinterpret_cast<const char*>(signature), kSignatureBytes));
}

}  // namespace local_gateway::device_key
