#include "workflow_engine/validation/version.hpp"

#include <algorithm>

#include "workflow_protocol/model/definition.hpp"

namespace workflow_engine::validation {

namespace {

constexpr std::array<std::string_view, 19> kSupportedVersions = {
    "3.6",  "3.7",  "3.8",  "3.9",  "3.10", "3.12", "3.13", "3.14", "3.15", "3.16",
    "3.17", "3.18", "3.19", "3.20", "3.21", "3.22", "4.0",  "4.1",  "4.2"};

std::optional<std::uint16_t> version_part(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<WorkflowVersion> WorkflowVersion::parse(std::string_view text) {
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) {
    return std::nullopt;
  }
  const auto major = version_part(text.substr(0, dot));
  const auto minor = version_part(text.substr(dot + 1));
  if (!major || !minor) {
    return std::nullopt;
  }
  return WorkflowVersion{*major, *minor};
}

bool is_supported_workflow_version(std::string_view text) {
  return std::ranges::find(kSupportedVersions, text) != kSupportedVersions.end();
}

std::string_view compatibility_profile(std::string_view version) {
  return workflow_protocol::model::compatibility_profile_for(version);
}

bool is_document_profile(std::string_view profile) {
  return std::ranges::find(kDocumentProfiles, profile) != kDocumentProfiles.end();
}

}  // namespace workflow_engine::validation
