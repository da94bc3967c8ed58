#pragma once
// Pure helpers of the Cloud collaboration on the client side: normalising the Cloud section,
// finding and removing secret-shaped members, request bodies with their checks, the lease
// answer annotation and the display projection of the collaboration status.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "client_access/client.hpp"

namespace client_access::orrery {

inline constexpr std::string_view kCodeConfig = "config";
inline constexpr std::string_view kSupportedWire = "orrery_0_100_66";
inline constexpr std::string_view kOutOfBandNote =
    "许可密钥已由后台保存为引用，未在此显示。请通过带外方式安全地将引用指向的密钥传到 Dezi，在 "
    "Dezi 上保存为本地密钥文件，再使用 Dezi 本地的 secret_ref 导入许可。Dezi 不会自动获得密钥。";

using JsonResult = std::expected<nlohmann::json, client::ClientError>;

// The normalised Cloud section (wire, the four required members, optional Worker members), or
// a `config` refusal. Pure.
[[nodiscard]] JsonResult normalize_cloud(const nlohmann::json& value);

// The Cloud section from command-line values, normalised; nothing is written or sent. Pure.
[[nodiscard]] JsonResult cloud_config_with_worker(
    const std::string& base_url,
    const std::string& tenant_id,
    const std::string& token_ref,
    const std::string& device_name,
    const std::optional<std::string>& wire,
    const std::optional<std::string>& worker_node_id,
    const std::optional<std::string>& worker_token_ref,
    const std::optional<std::string>& worker_connection_id);

// True when the member name is secret-shaped (token, secret, api_key, password, credential,
// authorization; ASCII case ignored; a name ending in "_ref" never is). Pure.
[[nodiscard]] bool is_secret_key(std::string_view key);

// True when an object at any depth (also inside arrays) has a secret-shaped member. Pure.
[[nodiscard]] bool has_secret_key(const nlohmann::json& value);

// A copy without any secret-shaped member, at any depth. Pure.
[[nodiscard]] nlohmann::json redact_secrets(const nlohmann::json& value);

// Request bodies with their argument checks; each refusal is made before any request.
[[nodiscard]] JsonResult lease_create_body(const std::string& hand_device_id,
                                           const std::string& workspace_root,
                                           const std::vector<std::string>& capabilities);
[[nodiscard]] JsonResult lease_admit_body(const std::string& role,
                                          const std::string& lease_id,
                                          const std::string& secret_ref,
                                          const std::string& workspace_root,
                                          const std::vector<std::string>& capabilities);
[[nodiscard]] JsonResult file_call_body(const std::string& lease_id,
                                        const std::string& tool,
                                        const std::string& path,
                                        const std::optional<std::string>& content);

// Marks a redacted lease-creation answer that involved a secret with the out-of-band note and
// `hand_received_secret` false. Pure.
[[nodiscard]] nlohmann::json annotate_lease_create(nlohmann::json answer, bool had_secret);

// The display projection of the collaboration status; `save_implies_connected` and
// `save_implies_registered` are false in every projection. Pure.
[[nodiscard]] nlohmann::json project_remote_status(const nlohmann::json* status,
                                                   const client::ClientError* error,
                                                   bool backend_connected);

}  // namespace client_access::orrery
