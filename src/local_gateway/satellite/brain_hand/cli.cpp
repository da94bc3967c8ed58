#include "local_gateway/satellite/brain_hand/cli.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/node_path_posix.hpp"
#include "base/utf8_lossy.hpp"
#include "region_gate/time.hpp"
#include "local_gateway/satellite/brain_hand/cli/brain.hpp"
#include "local_gateway/satellite/brain_hand/cli/owner.hpp"
#include "local_gateway/satellite/brain_hand/cli/serve.hpp"

extern char** environ;

namespace local_gateway::satellite::brain_hand::cli {
namespace {

using base::js::JsValue;

void write_line(std::FILE* stream, std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

std::string posix_join(std::string_view a, std::string_view b) {
  const std::array<std::string_view, 2> parts{a, b};
  return base::node_path_posix::join(parts);
}

// The verbs whose subsystem this build does not carry: the sentence names what is missing.
HandCli neighbour_missing(std::string_view first, std::string_view second, std::string_view what) {
  return HandCli::unsupported(
      fmt::format("`orrery {} {}` needs {}, which is not part of this build", first, second, what));
}

}  // namespace

void HandCliEnv::out(std::string_view line) const {
  if (out_writer) {
    out_writer(line);
  }
}

void HandCliEnv::err(std::string_view line) const {
  if (err_writer) {
    err_writer(line);
  }
}

std::optional<std::string> HandCliEnv::var(std::string_view name) const {
  for (const auto& [key, value] : environment) {
    if (key == name) {
      return value;
    }
  }
  return std::nullopt;
}

std::expected<std::string, std::string> HandCliEnv::home() const {
  auto value = var("HOME");
  if (!value || value->empty()) {
    return std::unexpected(std::string(kNoHome));
  }
  return *value;
}

HandCliEnv HandCliEnv::live() {
  HandCliEnv env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) {
      continue;
    }
    env.environment.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  env.clock = [] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        base::system_clock().wall_now().time_since_epoch())
                        .count();
    return ms < 0 ? 0.0 : static_cast<double>(ms);
  };
  env.out_writer = [](std::string_view line) { write_line(stdout, line); };
  env.err_writer = [](std::string_view line) { write_line(stderr, line); };
  return env;
}

std::optional<std::optional<std::string>> Args::flag(std::string_view name) const {
  for (const auto& [key, value] : flags) {
    if (key == name) {
      return value;
    }
  }
  return std::nullopt;
}

std::string Args::positional(std::size_t index) const {
  return index < positionals.size() ? positionals[index] : std::string();
}

Args parse_args(const std::vector<std::string>& words) {
  Args args;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() < 2 || !word.starts_with("--")) {
      args.positionals.push_back(word);
      continue;
    }
    std::string name = word.substr(2);
    std::optional<std::string> value;
    if (i + 1 < words.size()) {
      const std::string& next = words[i + 1];
      if (!next.empty() && (next.size() == 1 || !next.starts_with("--"))) {
        value = next;
        ++i;
      }
    }
    bool seen = false;
    for (auto& [key, held] : args.flags) {
      if (key == name) {
        held = std::move(value);
        seen = true;
        break;
      }
    }
    if (!seen) {
      args.flags.emplace_back(std::move(name), std::move(value));
    }
  }
  return args;
}

std::string flag_text(const std::optional<std::string>& value) {
  return value ? *value : std::string("true");
}

std::string positional_or_flag(const Args& args, std::size_t index, std::string_view flag) {
  if (index < args.positionals.size() && !args.positionals[index].empty()) {
    return args.positionals[index];
  }
  if (auto value = args.flag(flag)) {
    return flag_text(*value);
  }
  return {};
}

std::string prop_text(const JsValue& value, std::string_view key) {
  if (const auto* object = value.get_if<base::js::JsObject>()) {
    if (const JsValue* member = object->get(key)) {
      return member->to_js_string();
    }
  }
  return "undefined";
}

double interval_ms(const Args& args) {
  double n = std::nan("");
  if (auto flag = args.flag("interval-ms")) {
    n = *flag ? base::js::js_string_to_number(**flag) : 1.0;
  }
  if (std::isnan(n) || n == 0) {
    return 1000;
  }
  return std::max(n, 250.0);
}

std::optional<std::string> iso_checked(double ms) {
  if (!std::isfinite(ms) || std::fabs(ms) > 8.64e15) {
    return std::nullopt;
  }
  return region_gate::time::iso_from_ms(static_cast<std::int64_t>(ms));
}

std::expected<JsValue, std::string> load_conf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return JsValue(nullptr);
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) {
    return JsValue(nullptr);
  }
  const std::string text = base::utf8_lossy::decode(bytes.str());
  auto parsed = base::js::parse(text);
  if (!parsed) {
    return std::unexpected(fmt::format("config.json holds {}", parsed.error().message));
  }
  return std::move(*parsed);
}

std::expected<Ctx, std::string> ctx(const HandCliEnv& env) {
  auto home = env.home();
  if (!home) {
    return std::unexpected(home.error());
  }
  std::string worker_home;
  if (auto value = env.var("ORRERY_WORKER_HOME"); value && !value->empty()) {
    worker_home = *value;
  } else {
    worker_home = posix_join(*home, ".orrery-worker");
  }
  Ctx out{{}, load_conf(posix_join(worker_home, "config.json"))};
  std::string_view state;
  const auto state_var = env.var("ORRERY_LOCAL_SHARE_STATE_DIR");
  if (state_var) {
    state = base::js::js_trim(*state_var);
  }
  out.state_dir = state.empty() ? posix_join(*home, ".orrery") : std::string(state);
  return out;
}

std::expected<Ctx, HandCli> ctx_with_conf(const HandCliEnv& env) {
  auto context = ctx(env);
  if (!context) {
    return std::unexpected(HandCli::unsupported(context.error()));
  }
  if (!context->config) {
    return std::unexpected(HandCli::unsupported(context->config.error()));
  }
  return std::move(*context);
}

std::optional<HandCli> require_conf(const JsValue& config, const HandCliEnv& env) {
  const JsValue* cloud = config.prop("cloud");
  if (cloud != nullptr && cloud->truthy()) {
    const JsValue* session = config.prop("session");
    if (session != nullptr && session->truthy()) {
      return std::nullopt;
    }
  }
  env.err(kNeedsBoundDevice);
  return HandCli::exit(2);
}

HandCli usage(const HandCliEnv& env) {
  if (auto context = ctx(env); !context) {
    return HandCli::unsupported(context.error());
  }
  env.err(kUsageText);
  return HandCli::exit(2);
}

HandCli run_with_brain_region(const std::vector<std::string>& words, const HandCliEnv& env) {
  const Args args = parse_args(words);
  if (args.flag("help")) {
    env.out(kHelpLine);
    return HandCli::exit(0);
  }
  const std::string first = args.positional(0);
  if (first != "hand" && first != "brain" && first != "vuzed-avov") {
    return HandCli::unsupported(std::string(kNotPorted));
  }
  const std::string second = args.positional(1);
  if (first == "brain") {
    if (second == "status" && !args.positional(2).empty()) {
      return usage(env);
    }
    if (second == "region" || second == "status") {
      return brain::region(args, env);
    }
    if (second == "lease") {
      return brain::lease(args, env);
    }
    if (second == "call" || second == "connect" || second == "capabilities") {
      return HandCli::unsupported(fmt::format("`orrery brain {}` is not ported", second));
    }
  } else if (first == "vuzed-avov") {
    if (second == "status") {
      return owner::status(env);
    }
    if (second == "revoke") {
      return owner::revoke(args, env);
    }
    if (second == "direct-open" || second == "direct-call") {
      return neighbour_missing(first, second, "Derod direct calls");
    }
  } else {
    if (second == "adopt") {
      return owner::adopt(args, env);
    }
    if (second == "serve") {
      return serve::serve(args, env);
    }
    if (second == "grant") {
      return neighbour_missing(first, second, "the owner's hand-access grants");
    }
    if (second == "google") {
      return neighbour_missing(first, second, "the Google Workspace connection");
    }
    if (second == "capability") {
      return neighbour_missing(first, second, "the Dezi capability servers");
    }
    if (second == "direct-connect") {
      return neighbour_missing(first, second, "direct connect");
    }
  }
  return usage(env);
}

}  // namespace local_gateway::satellite::brain_hand::cli
