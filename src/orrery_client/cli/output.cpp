#include "orrery_client/cli/output.hpp"

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orrery_client::cli {

std::string pretty_json(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void write_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

int to_exit(const std::expected<void, std::string>& result) {
  if (result) {
    return 0;
  }
  fail_text(result.error());
  return 1;
}

void fail_text(std::string_view text) {
  write_err(fmt::format("error: {}\n", text));
}

int print_json(const ClientResult& result) {
  if (!result) {
    fail_text(result.error().display());
    return 1;
  }
  write_out(pretty_json(*result) + "\n");
  return 0;
}

int print_run(bool wait, const ClientResult& result) {
  const int code = print_json(result);
  if (!wait || !result) {
    return code;
  }
  const nlohmann::json& value = *result;
  const auto is_true = [&value](const char* key) {
    if (!value.is_object()) {
      return false;
    }
    auto it = value.find(key);
    return it != value.end() && it->is_boolean() && it->get<bool>();
  };
  return is_true("started") && is_true("succeeded") ? code : 2;
}

}  // namespace orrery_client::cli
