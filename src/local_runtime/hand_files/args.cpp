#include "local_runtime/hand_files/args.hpp"

#include <nlohmann/json.hpp>

namespace local_runtime::hand_files {

const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) {
    return nullptr;
  }
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

HandFileError args_error(std::string_view key, std::string_view phrase) {
  std::string message(key);
  message += phrase;
  return HandFileError::make(codes::kArgsInvalid, std::move(message));
}

std::expected<bool, HandFileError> flag(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = member(args, key);
  if (value == nullptr) {
    return false;
  }
  if (!value->is_boolean()) {
    return std::unexpected(args_error(key, messages::kMustBeBoolean));
  }
  return value->get<bool>();
}

std::expected<std::uint64_t, HandFileError> number(const nlohmann::json& args,
                                                   std::string_view key,
                                                   std::optional<std::uint64_t> fallback) {
  const nlohmann::json* value = member(args, key);
  if (value == nullptr) {
    if (fallback) {
      return *fallback;
    }
    return std::unexpected(args_error(key, messages::kIsRequired));
  }
  // The parser keeps integer literals as integers and everything with a fraction or an
  // exponent as floating, so only the two integer forms can pass.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n < kSafeIntegerLimit) {
      return n;
    }
  } else if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) < kSafeIntegerLimit) {
      return static_cast<std::uint64_t>(n);
    }
  }
  return std::unexpected(args_error(key, messages::kMustBeSafeInteger));
}

std::expected<std::string_view, HandFileError> string(const nlohmann::json& args,
                                                      std::string_view key) {
  const nlohmann::json* value = member(args, key);
  if (value == nullptr || !value->is_string()) {
    return std::unexpected(args_error(key, messages::kMustBeString));
  }
  return std::string_view(value->get_ref<const std::string&>());
}

std::expected<std::optional<std::uint64_t>, HandFileError> optional_number(
    const nlohmann::json& args, std::string_view key) {
  if (member(args, key) == nullptr) {
    return std::optional<std::uint64_t>();
  }
  auto n = number(args, key, std::nullopt);
  if (!n) {
    return std::unexpected(std::move(n.error()));
  }
  return std::optional<std::uint64_t>(*n);
}

std::expected<std::optional<std::string>, HandFileError> optional_string(const nlohmann::json& args,
                                                                         std::string_view key) {
  if (member(args, key) == nullptr) {
    return std::optional<std::string>();
  }
  auto s = string(args, key);
  if (!s) {
    return std::unexpected(std::move(s.error()));
  }
  return std::optional<std::string>(std::string(*s));
}

}  // namespace local_runtime::hand_files
