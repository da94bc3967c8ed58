#pragma once
// The strict catalog lane of an instruction: when it applies, the catalog resolution whose model
// the lane must launch. Implemented by the catalog settlement; the launch asks it first.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "orrery_client/worker/provider.hpp"
#include "orrery_protocol/receipt/catalog.hpp"

namespace orrery_client::worker::receipt {

// (packet, bound provider, Worker home) → the resolution when the strict lane applies, nothing
// when it does not, or an error text. Empty: the strict lane never applies.
using StrictLane =
    std::function<std::expected<std::optional<orrery_protocol::receipt::catalog::CatalogResolution>,
                                std::string>(const nlohmann::json& packet,
                                             const provider::BoundProvider& bound,
                                             const std::filesystem::path& home)>;

}  // namespace orrery_client::worker::receipt
