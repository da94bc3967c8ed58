#pragma once
// The client of a home's headless local service: one loopback HTTP request per operation,
// answers decoded into a JSON result or a `ClientError`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace client_access::client {

inline constexpr std::string_view kCodeNotRunning = "not_running";
inline constexpr std::string_view kCodeTransport = "transport";
inline constexpr std::string_view kCodeError = "error";
inline constexpr std::string_view kNotRunningMissingBind =
    "client is not running (missing bind file); start it first";
inline constexpr std::string_view kNotRunningUnconfirmed =
    "owned serve pid {} is not reachable: {}";
inline constexpr std::string_view kNotRunningStale = "client is not running ({})";

// A failed call: a stable code, a message and the HTTP status when the service answered with an
// error status.
struct ClientError {
  std::string code;
  std::string message;
  std::optional<std::uint16_t> status;

  // "{code}: {message}", then " (http {status})" when there is a status.
  [[nodiscard]] std::string display() const;
};

// Builds a ClientError.
[[nodiscard]] ClientError make_client_error(std::string_view code,
                                            std::string message,
                                            std::optional<std::uint16_t> status = std::nullopt);

// The error of an error answer: the `error` member (else the whole value) gives `code` (a
// string, else "error") and `message` (a string, else the compact JSON of the whole value).
[[nodiscard]] ClientError decode_error(const nlohmann::json& body,
                                       std::optional<std::uint16_t> status);

using Result = std::expected<nlohmann::json, ClientError>;

// A client bound to one running service: base address "http://<bind>" and bearer token. Cheap
// to copy; holds no connection between calls; every call blocks until answer or time-out.
class LocalClient {
public:
  LocalClient(std::string bind, std::string token);

  // The client of the home's owned service, or the `not_running` error of what was found.
  [[nodiscard]] static std::expected<LocalClient, ClientError> connect(
      const std::filesystem::path& home);

  // One request: `body` is sent as JSON when given; a time-out in whole seconds.
  [[nodiscard]] Result call(std::string_view method,
                            const std::string& path,
                            const nlohmann::json* body,
                            int timeout_seconds) const;
  [[nodiscard]] Result get(const std::string& path) const;
  [[nodiscard]] Result post_timeout(const std::string& path,
                                    const nlohmann::json& body,
                                    int timeout_seconds) const;

  [[nodiscard]] Result health() const;
  [[nodiscard]] Result status() const;
  [[nodiscard]] Result stop() const;
  [[nodiscard]] Result pause() const;
  [[nodiscard]] Result resume() const;
  [[nodiscard]] Result executions() const;
  [[nodiscard]] Result lsp_setup(const std::optional<std::string>& workspace) const;
  [[nodiscard]] Result resource_manifest(const std::optional<std::string>& workspace) const;
  [[nodiscard]] Result dag_projection(const nlohmann::json& projection, bool run) const;
  [[nodiscard]] Result dag_projection_as(const nlohmann::json& projection,
                                         const std::string& run_id) const;
  [[nodiscard]] Result dag_bundle(const nlohmann::json& bundle,
                                  const nlohmann::json* plan,
                                  bool run,
                                  const std::optional<std::string>& run_id) const;
  [[nodiscard]] Result config() const;
  [[nodiscard]] Result put_config(const nlohmann::json& patch) const;

  [[nodiscard]] Result start_command(const std::vector<std::string>& argv,
                                     const std::optional<std::string>& cwd) const;
  [[nodiscard]] Result command(const std::string& id) const;
  [[nodiscard]] Result wait_command(const std::string& id) const;
  [[nodiscard]] Result cancel_command(const std::string& id) const;

  [[nodiscard]] Result list(const std::string& path) const;
  [[nodiscard]] Result read(const std::string& path) const;
  [[nodiscard]] Result write(const std::string& path, const std::string& content) const;

  // AI runs and tasks; optional texts are trimmed and left out when blank.
  [[nodiscard]] Result start_ai_run_select(const std::string& prompt,
                                           const std::string& connection_id,
                                           bool allow_commands,
                                           bool read_only,
                                           const std::optional<std::string>& lease_id,
                                           const std::optional<std::string>& workspace,
                                           const std::optional<std::string>& model,
                                           const std::optional<std::string>& submit_key) const;
  [[nodiscard]] Result ai_run(const std::string& id) const;
  [[nodiscard]] Result cancel_ai_run(const std::string& id) const;
  [[nodiscard]] Result continue_ai_run(const std::string& id, const std::string& prompt) const;
  [[nodiscard]] Result ai_task(const std::string& id) const;
  [[nodiscard]] Result continue_task(const std::string& id,
                                     const std::string& prompt,
                                     const std::optional<std::string>& submit_key) const;
  [[nodiscard]] Result accept_task(const std::string& id,
                                   const std::string& decision,
                                   const std::optional<std::string>& note) const;

  // Cloud collaboration through the service; every result passes through redact_secrets.
  [[nodiscard]] Result orrery_status() const;
  [[nodiscard]] Result orrery_register() const;
  [[nodiscard]] Result put_cloud_config(const nlohmann::json& cloud) const;
  [[nodiscard]] Result create_orrery_lease(const std::string& hand_device_id,
                                           const std::string& workspace_root,
                                           const std::vector<std::string>& capabilities) const;
  [[nodiscard]] Result admit_orrery_lease(const std::string& role,
                                          const std::string& lease_id,
                                          const std::string& secret_ref,
                                          const std::string& workspace_root,
                                          const std::vector<std::string>& capabilities) const;
  [[nodiscard]] Result orrery_file_call(const std::string& lease_id,
                                        const std::string& tool,
                                        const std::string& path,
                                        const std::optional<std::string>& content) const;

  [[nodiscard]] const std::string& base_url() const { return base_url_; }

private:
  std::string base_url_;
  std::string token_;
};

}  // namespace client_access::client
