#include "orrery_cli/env.hpp"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/utf8_lossy.hpp"

extern char** environ;

namespace orrery_cli {

namespace {

constexpr std::string_view kHomeVariable = "HOME";

std::string current_folder() {
  std::error_code ec;
  const auto path = std::filesystem::current_path(ec);
  return ec ? std::string() : base::utf8_lossy::decode(path.native());
}

std::string machine_host_name() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) {
    return {};
  }
  return base::utf8_lossy::decode(std::string_view(buffer.data()));
}

}  // namespace

Env Env::live(std::vector<std::string> args) {
  Env env;
  env.args = std::move(args);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      continue;
    }
    env.vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  env.home = env.var(kHomeVariable);
  env.cwd = current_folder();
  env.uid = static_cast<std::uint32_t>(::getuid());
  env.host_name = machine_host_name();
  return env;
}

std::optional<std::string> Env::var(std::string_view name) const {
  const auto it = vars.find(name);
  return it == vars.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::string> Env::var_non_empty(std::string_view name) const {
  auto value = var(name);
  return value && !value->empty() ? value : std::nullopt;
}

void Env::set_var(std::string_view name, std::string value) {
  if (name == kHomeVariable) {
    home = value;
  }
  vars.insert_or_assign(std::string(name), std::move(value));
}

void Env::remove_var(std::string_view name) {
  if (name == kHomeVariable) {
    home.reset();
  }
  if (const auto it = vars.find(name); it != vars.end()) {
    vars.erase(it);
  }
}

std::string Env::home_path(std::initializer_list<std::string_view> parts) const {
  std::string out = home.value_or(std::string());
  for (const std::string_view part : parts) {
    if (!out.empty() && !out.ends_with('/')) {
      out += '/';
    }
    out += part;
  }
  return out;
}

std::string Env::conf_dir() const {
  if (auto dir = var_non_empty(kWorkerHomeVariable)) {
    return std::move(*dir);
  }
  return home_path({kDefaultWorkerHome});
}

std::string Env::orrery_dir() const {
  if (auto dir = var_non_empty(kStateDirVariable)) {
    return std::move(*dir);
  }
  return home_path({kDefaultStateDir});
}

}  // namespace orrery_cli
