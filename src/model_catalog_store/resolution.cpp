#include "model_catalog_store/resolution.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/unique_fd.hpp"
#include "orrery_protocol/receipt/js.hpp"
#include "orrery_protocol/receipt/packet.hpp"

namespace model_catalog_store::resolution {
namespace {

using orrery_protocol::receipt::Refusal;
using orrery_protocol::receipt::catalog::CatalogResolution;

using nlohmann::json;
namespace catalog = orrery_protocol::receipt::catalog;
namespace packet = orrery_protocol::receipt::packet;
namespace rjs = orrery_protocol::receipt::js;

bool claimed_strict(const json& pkt) {
  return rjs::truthy(rjs::get(&pkt, "executionClaim")) && packet::strict_catalog_requested(&pkt);
}

std::string scope_text(const json& pkt, std::string_view key) {
  return rjs::trimmed_string_or_empty(rjs::get(rjs::packet_scope(&pkt), key));
}

Refusal refuse(std::string_view code, std::string message) {
  return packet::before_invoke(code, std::move(message));
}

std::string_view or_null(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view("null");
}

std::optional<Refusal> last_known_good_problem(const json& pkt,
                                               const CatalogSource& source,
                                               const RevisionRecord& adopted) {
  std::string pin_revision = scope_text(pkt, "expectedCatalogRevision");
  if (pin_revision.empty()) {
    pin_revision = adopted.revision_id;
  }
  std::string pin_digest = scope_text(pkt, "expectedCatalogDigest");
  if (pin_digest.empty()) {
    pin_digest = adopted.digest;
  }
  const std::string detail = source.warning ? fmt::format(" ({})", *source.warning) : "";
  if (source.revision_id != pin_revision) {
    return refuse(catalog::kCatalogRevisionMismatch,
                  fmt::format("active catalog document is unusable{}; last-known-good {} differs "
                              "from the Authority pin {}",
                              detail, or_null(source.revision_id), pin_revision));
  }
  if (source.digest != pin_digest) {
    return refuse(catalog::kCatalogDigestMismatch,
                  fmt::format("active catalog document is unusable{}; last-known-good digest "
                              "differs from the Authority pin for {}",
                              detail, pin_revision));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Refusal> claim_catalog_binding_problem(const json& pkt, const CatalogStore& store) {
  if (!claimed_strict(pkt)) {
    return std::nullopt;
  }
  const auto adopted = adopted_catalog_revision(store);
  if (!adopted) {
    return refuse(kCatalogRevisionNotAdopted, std::string(kNotAdoptedMessage));
  }
  const std::string pinned_revision = scope_text(pkt, "expectedCatalogRevision");
  if (!pinned_revision.empty() && pinned_revision != adopted->revision_id) {
    return refuse(catalog::kCatalogRevisionMismatch,
                  fmt::format("the Authority pinned catalog revision {}; this device has adopted {}",
                              pinned_revision, adopted->revision_id));
  }
  const std::string pinned_digest = scope_text(pkt, "expectedCatalogDigest");
  if (!pinned_digest.empty() && pinned_digest != adopted->digest) {
    return refuse(catalog::kCatalogDigestMismatch,
                  fmt::format("the Authority pinned a catalog digest this device has not adopted "
                              "for {}",
                              adopted->revision_id));
  }
  return std::nullopt;
}

std::optional<Refusal> claimed_catalog_document_problem(
    const json& pkt, const CatalogSource& source, const std::optional<RevisionRecord>& adopted) {
  if (!claimed_strict(pkt)) {
    return std::nullopt;
  }
  if (!adopted) {
    return refuse(kCatalogRevisionNotAdopted, std::string(kNotAdoptedMessage));
  }
  switch (source.kind) {
    case CatalogSourceKind::Active:
      if (source.revision_id != adopted->revision_id) {
        return refuse(catalog::kCatalogRevisionMismatch,
                      fmt::format("the verified active catalog document is revision {}; this "
                                  "device has adopted {}",
                                  or_null(source.revision_id), adopted->revision_id));
      }
      if (source.digest != adopted->digest) {
        return refuse(catalog::kCatalogDigestMismatch,
                      fmt::format("the verified active catalog document digest does not match the "
                                  "adopted revision {}",
                                  adopted->revision_id));
      }
      return std::nullopt;
    case CatalogSourceKind::LastKnownGood:
      return last_known_good_problem(pkt, source, *adopted);
    case CatalogSourceKind::Shipped:
      break;
  }
  return refuse(kCatalogActiveDocumentUnusable, source.warning && !source.warning->empty()
                                                    ? *source.warning
                                                    : std::string(kNoVerifiedDocumentMessage));
}

std::expected<base::js::JsValue, Refusal> read_catalog_document(
    const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string bytes;
  int err = fd ? 0 : errno;
  char buf[65536];
  while (err == 0) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      err = errno;
    }
  }
  if (err != 0) {
    char text[256];
    return std::unexpected(catalog::catalog_unreadable(
        path.string(), fmt::format("{} (os error {})", ::strerror_r(err, text, sizeof text), err)));
  }
  return catalog::parse_catalog_document(path.string(), bytes);
}

std::expected<std::optional<CatalogResolution>, Refusal> packet_catalog_resolution(
    const json& pkt,
    const orrery_protocol::receipt::providers::ExecutorIdentity& executor,
    const CatalogStore& store) {
  const json* scope = rjs::packet_scope(&pkt);
  if (auto problem = claim_catalog_binding_problem(pkt, store)) {
    return std::unexpected(std::move(*problem));
  }
  const std::string model =
      rjs::trimmed_string_or_empty(rjs::js_or(rjs::get(scope, "canonicalModelId"),
                                              rjs::get(&pkt, "canonicalModelId")));
  if (model.empty()) {
    if (packet::strict_catalog_requested(&pkt)) {
      return std::unexpected(refuse(kCatalogModelPinRequired, std::string(kModelPinRequiredMessage)));
    }
    return std::nullopt;
  }
  std::optional<std::string> transport_key = scope_text(pkt, "catalogTransportKey");
  if (transport_key->empty()) {
    transport_key.reset();
  }
  const json* pricing = rjs::get(scope, "expectedPricingRevision");
  const json* expected_pricing = rjs::truthy(pricing) ? pricing : nullptr;

  std::expected<CatalogResolution, Refusal> resolved;
  if (claimed_strict(pkt)) {
    const auto adopted = adopted_catalog_revision(store);
    const CatalogSource source = active_catalog_source(store);
    if (auto problem = claimed_catalog_document_problem(pkt, source, adopted)) {
      return std::unexpected(std::move(*problem));
    }
    const json revision = source.revision_id.value_or(adopted->revision_id);
    const json digest = source.digest.value_or(adopted->digest);
    resolved = catalog::resolve_catalog_model(
        model, transport_key, executor, [&] { return read_catalog_document(source.path); },
        &revision, expected_pricing, &digest);
  } else {
    const json* revision = rjs::get(scope, "expectedCatalogRevision");
    resolved = catalog::resolve_catalog_model(
        model, transport_key, executor,
        [&] { return read_catalog_document(store.shipped_document); },
        rjs::truthy(revision) ? revision : nullptr, expected_pricing, nullptr);
  }
  if (!resolved) {
    return std::unexpected(std::move(resolved.error()));
  }
  return std::move(*resolved);
}

}  // namespace model_catalog_store::resolution
