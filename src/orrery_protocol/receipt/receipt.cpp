#include "orrery_protocol/receipt/receipt.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/text.hpp"
#include "orrery_protocol/receipt/js.hpp"

namespace orrery_protocol::receipt {
namespace {

using nlohmann::json;

// A member that is never secret-shaped, whatever its value.
constexpr std::string_view kCredentialPurpose = "credentialPurpose";

constexpr std::array<std::string_view, 10> kSecretSubstrings = {
    "apikey", "api_key", "api-key",       "secret",     "password",
    "passwd", "cookie",  "authorization", "credential", "bearer"};
constexpr std::array<std::string_view, 19> kWordsBeforeToken = {
    "api",     "jwt",     "sso",    "auth",         "csrf",        "xsrf",   "oauth",
    "login",   "reset",   "access", "bearer",       "client",      "device", "invite",
    "refresh", "session", "id",     "verification", "registration"};
constexpr std::array<std::string_view, 5> kWordsAfterToken = {"hash", "value", "secret", "string",
                                                              "header"};
constexpr std::size_t kPolicyQuoteUnits = 60;

using base::is_ascii_digit;
using base::is_ascii_lower;
using base::is_ascii_upper;

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view word) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

// The words of a member name: camel-case humps split, cut at non-alphanumerics, lower-cased.
std::vector<std::string> name_words(std::string_view name) {
  std::string spaced;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if ((is_ascii_lower(c) || is_ascii_digit(c)) && i + 1 < name.size() &&
        is_ascii_upper(name[i + 1])) {
      spaced += c;
      spaced += ' ';
      spaced += name[i + 1];
      ++i;
      continue;
    }
    spaced += c;
  }
  std::vector<std::string> words;
  std::string current;
  for (char c : spaced) {
    if (is_ascii_lower(c) || is_ascii_upper(c) || is_ascii_digit(c)) {
      current += base::ascii_lower(c);
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) {
    words.push_back(std::move(current));
  }
  return words;
}

Refusal secret_refusal(std::string_view owner, std::string_view path, std::string_view name) {
  return Refusal::make(
      kReceiptSecretField,
      fmt::format("{} may not carry a secret-shaped field: {}{}", owner, path, name));
}

}  // namespace

bool secret_shaped_field(std::string_view name, const nlohmann::json& value) {
  if (name == kCredentialPurpose) {
    return false;
  }
  const std::string lowered = base::ascii_lower(name);
  for (auto needle : kSecretSubstrings) {
    if (lowered.find(needle) != std::string::npos) {
      return true;
    }
  }
  const auto words = name_words(name);
  const auto is_token = [](const std::string& w) { return w == "token" || w == "tokens"; };
  if (std::none_of(words.begin(), words.end(), is_token)) {
    return false;
  }
  if (words.size() == 1 && words[0] == "token") {
    return true;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!is_token(words[i])) {
      continue;
    }
    if (i > 0 && contains(kWordsBeforeToken, words[i - 1])) {
      return true;
    }
    if (i + 1 < words.size() && contains(kWordsAfterToken, words[i + 1])) {
      return true;
    }
  }
  return value.is_string();
}

std::optional<Refusal> walk_secret_fields(const nlohmann::json& value,
                                          std::string_view path,
                                          std::string_view owner) {
  const auto visit = [&](std::string_view name, const json& child) -> std::optional<Refusal> {
    if (secret_shaped_field(name, child)) {
      return secret_refusal(owner, path, name);
    }
    return walk_secret_fields(child, fmt::format("{}{}.", path, name), owner);
  };
  if (value.is_object()) {
    for (const auto& [key, child] : value.items()) {
      if (auto refusal = visit(key, child)) {
        return refusal;
      }
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto refusal = visit(std::to_string(i), value[i])) {
        return refusal;
      }
    }
  }
  return std::nullopt;
}

std::expected<nlohmann::json, Refusal> ExecutionReceipt::build(const nlohmann::json& input) {
  json receipt = json::object();
  receipt["schema"] = kExecutionReceiptSchema;
  for (auto key : kReceiptMembers) {
    const json* member = js::get(&input, key);
    receipt[std::string(key)] = member != nullptr ? *member : json(nullptr);
  }
  std::vector<std::string_view> order = {"schema"};
  order.insert(order.end(), kReceiptMembers.begin(), kReceiptMembers.end());
  for (auto key : order) {
    const json& member = receipt[std::string(key)];
    if (secret_shaped_field(key, member)) {
      return std::unexpected(Refusal::make(
          kReceiptSecretField,
          fmt::format("{} may not carry a secret-shaped field: {}", kExecutionReceiptOwner, key)));
    }
    if (auto refusal =
            walk_secret_fields(member, fmt::format("{}.", key), kExecutionReceiptOwner)) {
      return std::unexpected(std::move(*refusal));
    }
  }
  return receipt;
}

std::optional<std::string> selection_policy_problem(const nlohmann::json* policy) {
  if (policy == nullptr || policy->is_null()) {
    return std::nullopt;
  }
  if (policy->is_string() && contains(kSelectionPolicies, policy->get<std::string>())) {
    return std::nullopt;
  }
  const std::string text = js::js_string(policy);
  return fmt::format("ExecutionReceipt.selectionPolicy \"{}\" is not in the closed vocabulary {}",
                     base::js::utf16_prefix(text, kPolicyQuoteUnits),
                     fmt::join(kSelectionPolicies, "|"));
}

std::optional<std::string> execution_receipt_problem(const nlohmann::json* receipt, bool strict) {
  if (receipt == nullptr || !(receipt->is_object() || receipt->is_array())) {
    if (strict) {
      return std::string(kStrictReceiptMissing);
    }
    return std::nullopt;
  }
  if (auto problem = selection_policy_problem(js::get(receipt, "selectionPolicy"))) {
    return problem;
  }
  if (!strict) {
    return std::nullopt;
  }
  for (std::string_view key : {"requestedCanonicalModelId", "requestedTransportId",
                               "resolvedProviderModelId", "catalogRevision"}) {
    if (!js::trimmed_str(js::get(receipt, key))) {
      return fmt::format("ExecutionReceipt.{} is required for a strict catalog execution", key);
    }
  }
  const json* requested = js::get(receipt, "requestedTransportId");
  const json* resolved = js::get(receipt, "resolvedProviderModelId");
  if (*requested != *resolved) {
    return fmt::format(
        "provider resolved \"{}\" for requested transport id \"{}\"; a silent model substitution "
        "is never accepted",
        js::js_string(resolved), js::js_string(requested));
  }
  return std::nullopt;
}

}  // namespace orrery_protocol::receipt
