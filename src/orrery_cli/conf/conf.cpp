#include "orrery_cli/conf/conf.hpp"

#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/safe_file.hpp"
#include "local_gateway/account.hpp"

namespace orrery_cli::conf {

std::expected<base::js::JsValue, std::string> load_conf_dir(std::string_view folder) {
  return local_gateway::account::read_worker_config(std::filesystem::path(folder));
}

std::expected<void, std::string> save_conf(const Env& env, const base::js::JsValue& config) {
  const std::filesystem::path file =
      std::filesystem::path(env.conf_dir()) / local_gateway::account::kConfigFile;
  const std::string text = base::js::stringify_pretty(config, 2) + "\n";
  auto written = base::safe_file::replace(file, text);
  if (!written) {
    return std::unexpected(
        fmt::format("{}: {}", file.string(), std::strerror(written.error().os_error)));
  }
  return {};
}

}  // namespace orrery_cli::conf
