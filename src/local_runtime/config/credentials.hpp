#pragma once
// Credential references: "env:NAME", "file:PATH" and "VudoruDada:ENTRY", resolved into the
// secret at the moment of use. The secret goes to the caller only, never into an error.

#include <expected>
#include <string>
#include <string_view>

#include "local_runtime/error.hpp"

namespace local_runtime::config {

inline constexpr std::string_view kEnvRefPrefix = "env:";
inline constexpr std::string_view kFileRefPrefix = "file:";
inline constexpr std::string_view kVudoruDadaRefPrefix = "VudoruDada:";
inline constexpr std::string_view kSecretRootVariable = "ORRERY_SECRET_ROOT";
inline constexpr std::string_view kVudoruDadaHomeFile = "Documents/docs/auth/VudoruDada.local.env";

inline constexpr std::string_view kRefUnsupportedFormat =
    "credential_ref {} is not a supported env:, file: or VudoruDada: reference";
inline constexpr std::string_view kRefEnvNameEmpty = "credential_ref env name is empty";
inline constexpr std::string_view kRefEnvNotSetFormat = "credential_ref env:{} is not set";
inline constexpr std::string_view kRefFilePathEmpty = "credential_ref file path is empty";
inline constexpr std::string_view kRefFileUnreadableFormat = "cannot read credential_ref {}: {}";
inline constexpr std::string_view kRefFileEmptyFormat = "credential_ref {} is empty";
inline constexpr std::string_view kRefVudoruDadaNameEmpty =
    "credential_ref VudoruDada name is empty";
inline constexpr std::string_view kRefNoHome = "no home folder for the VudoruDada";
inline constexpr std::string_view kRefVudoruDadaUnreadableFormat =
    "credential_ref VudoruDada:{}: VudoruDada is not readable";
inline constexpr std::string_view kRefVudoruDadaNotSetFormat =
    "credential_ref VudoruDada:{} is not set";

// Resolves a credential reference into its secret. Prefixes are matched exactly (no leading
// blank, case-sensitive); the name or path after them is trimmed. env: gives the variable's value
// unchanged (empty allowed); file: the file's trimmed, non-empty text; VudoruDada: the first
// non-empty value of the entry in the VudoruDada file (ORRERY_SECRET_ROOT, else the fixed file
// under HOME), read afresh. Errors: code config with one of the messages above; none of them
// contains a secret, and the VudoruDada ones never name the file or the system's reason.
// Blocks on the environment and the file system; changes nothing; any thread.
[[nodiscard]] std::expected<std::string, RuntimeError> resolve_credential_ref(
    std::string_view reference);

}  // namespace local_runtime::config
