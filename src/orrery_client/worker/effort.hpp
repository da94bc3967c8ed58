#pragma once
// Model and reasoning-effort selection from the model catalog: the series in force (the
// workspace's MODEL-CATALOG.json merged with the catalog the device adopted), a vendor's default
// model, the check of an effort against the levels the catalog lists for a model, and the
// effort, thinking, environment and request fields of one provider lane. Reads files only;
// every refusal is one sentence; nothing is ever substituted for a value that fails a check.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery_client/worker/api_wire.hpp"
#include "orrery_client/worker/provider.hpp"

namespace orrery_client::worker::effort {

inline constexpr std::string_view kCatalogFile = "MODEL-CATALOG.json";
inline constexpr std::string_view kCatalogVariable = "ORRERY_MODEL_CATALOG";
inline constexpr std::string_view kCodexModelVariable = "ORRERY_CODEX_MODEL";
inline constexpr std::string_view kStoreVariable = "ORRERY_LOCAL_SHARE_STATE_DIR";
inline constexpr std::string_view kStoreHomeFolder = ".orrery";
inline constexpr std::string_view kUnavailableFormat = "Orrery model catalog unavailable at {}: {}";
inline constexpr std::string_view kNoSeriesFormat =
    "Orrery model catalog at {} has no valid series table";
inline constexpr std::string_view kSeriesNotListFormat =
    "Orrery model catalog series {} is not a list of models";
inline constexpr std::string_view kNoRunnableFormat =
    "MODEL-CATALOG vendor \"{}\" has no runnable models for Orrery provider \"{}\"";
inline constexpr std::string_view kNotAmongLevelsFormat =
    "\"{}\" is not among the catalog levels {}";
inline constexpr std::string_view kCodexNoModelFormat =
    "Codex reasoning effort \"{}\" cannot be resolved without an exact model; refusing to "
    "substitute another value";
inline constexpr std::string_view kCodexUnsupportedFormat =
    "Codex reasoning effort \"{}\" is not supported for {}: {}; refusing to substitute another "
    "value";
inline constexpr std::string_view kNotListed = "not listed";
inline constexpr std::string_view kTheDefaultModel = "the default model";
inline constexpr std::string_view kClaudeOneWord =
    "Claude personal effort must be one reasoning-effort word";
inline constexpr std::string_view kClaudeUnsupportedFormat =
    "Claude personal effort \"{}\" is not supported for {}: {}; nothing is substituted";
inline constexpr std::string_view kDoerEffort = "ORRERY_DOER_EFFORT";
inline constexpr std::string_view kDoerThinking = "ORRERY_DOER_THINKING";

using EnvPairs = std::vector<std::pair<std::string, std::string>>;
// The catalog's series in document order: (series name, its value).
using CatalogSeries = std::vector<std::pair<std::string, nlohmann::json>>;
// Gives the catalog series of the lane's workspace, or a refusal.
using CatalogLoader = std::function<std::expected<CatalogSeries, std::string>()>;

// Where the catalog comes from.
struct CatalogEnv {
  std::optional<std::string> explicit_catalog;
  std::optional<std::filesystem::path> store_root;

  // From environment pairs (the first of each name counts).
  [[nodiscard]] static CatalogEnv of(const EnvPairs& env);
  // From this process's environment.
  [[nodiscard]] static CatalogEnv of_process();
};

[[nodiscard]] std::expected<CatalogSeries, std::string> read_series(
    const std::filesystem::path& path);
[[nodiscard]] std::expected<CatalogSeries, std::string> catalog_series(
    const std::filesystem::path& workspace);
[[nodiscard]] std::expected<CatalogSeries, std::string> catalog_series_in(
    const std::filesystem::path& workspace, const CatalogEnv& env);
[[nodiscard]] std::filesystem::path runtime_catalog_path_in(const std::filesystem::path& workspace,
                                                            const CatalogEnv& env);
[[nodiscard]] std::expected<nlohmann::json, std::string> current_vendor(
    const std::filesystem::path& path, std::string_view vendor);
[[nodiscard]] std::expected<std::string, std::string> default_vendor_model_from(
    const CatalogSeries& series,
    std::string_view vendor,
    std::string_view provider,
    const nlohmann::json& current_in_force,
    const nlohmann::json& current_configured);
[[nodiscard]] std::expected<std::string, std::string> default_codex_model(
    const std::filesystem::path& workspace);
[[nodiscard]] std::expected<std::string, std::string> default_grok_model_in(
    const std::filesystem::path& workspace, const CatalogEnv& env);
[[nodiscard]] std::expected<std::string, std::string> default_grok_model_for(
    const std::filesystem::path& workspace, const EnvPairs& env);
[[nodiscard]] std::expected<std::string, std::string> default_claude_personal_model_for(
    const std::filesystem::path& workspace, const EnvPairs& env);
// The same with the process's catalog environment.
[[nodiscard]] std::expected<std::string, std::string> default_claude_personal_model_in(
    const std::filesystem::path& workspace, const CatalogEnv& env);

// The effort when it is among the catalog levels of `model` (or the catalog does not constrain
// it); none for a blank effort; the refusal otherwise.
[[nodiscard]] std::expected<std::optional<std::u16string>, std::u16string> adapter_applied_units(
    std::u16string_view effort, std::u16string_view model, const CatalogSeries& series);
[[nodiscard]] std::expected<std::optional<std::string>, std::string> adapter_applied(
    std::string_view effort, std::string_view model, const CatalogSeries& series);
[[nodiscard]] std::expected<std::optional<std::string>, std::string> codex_applied_effort(
    const std::optional<nlohmann::json>& effort,
    std::string_view model,
    const CatalogLoader& loader);
[[nodiscard]] std::expected<std::optional<std::string>, std::string> claude_applied_effort(
    const std::optional<nlohmann::json>& effort,
    std::string_view model,
    const CatalogLoader& loader);
// "low", "medium" or "high": the first truthy value lowercased when it is one of them.
[[nodiscard]] std::string grok_reasoning_effort(const std::optional<nlohmann::json>& first,
                                                const std::optional<nlohmann::json>& second);
// The packet's truthy "executionOptions" member `name`.
[[nodiscard]] std::optional<nlohmann::json> option(const nlohmann::json& packet,
                                                   std::string_view name);

// The launch of one provider lane.
struct Launch {
  provider::BoundProvider provider;
  EnvPairs env;
  std::optional<api_wire::WireBody> wire_body;
  nlohmann::json effort;
  nlohmann::json thinking;
};
[[nodiscard]] std::expected<Launch, std::string> for_lane(const nlohmann::json& packet,
                                                          const provider::BoundProvider& bound,
                                                          std::string_view model,
                                                          bool claude_model_allowed,
                                                          const CatalogLoader& loader,
                                                          bool session_plan);

}  // namespace orrery_client::worker::effort
