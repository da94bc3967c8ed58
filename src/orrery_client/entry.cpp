#include "orrery_client/entry.hpp"

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8_lossy.hpp"
#include "browser_tools/extension/bridge.hpp"
#include "orrery_cli/unavailable.hpp"
#include "orrery_client/cli/extension.hpp"
#include "orrery_client/cli/run.hpp"
#include "orrery_client/direct_sidecar.hpp"
#include "orrery_client/engine.hpp"
#include "orrery_client/gateway/entry.hpp"
#include "orrery_client/worker_daemon/entry.hpp"
#include "orrery_client/worker_daemon/native_startup.hpp"

namespace orrery_client {
namespace {

std::vector<std::string> from(const std::vector<std::string>& words, std::size_t first) {
  if (first >= words.size()) {
    return {};
  }
  return {words.begin() + static_cast<std::ptrdiff_t>(first), words.end()};
}

// The second word of a `hand <word> ...` line, if any.
bool hand_word_is(const std::vector<std::string>& words, std::string_view second) {
  return words.size() >= 2 && words[0] == "hand" && words[1] == second;
}

// Whether the first word is `first`.
bool first_word_is(const std::vector<std::string>& words, std::string_view first) {
  return !words.empty() && words.front() == first;
}

// The rows of the native command line in the order they are tested; a new native verb is one
// row here, whose handler lives in its own subsystem.
const NativeVerb kNativeVerbs[] = {
    {"control", [](const auto& w) { return first_word_is(w, "dag"); },
     [](const auto& w) { return orrery_cli::control::run(orrery_cli::Env::live(w)); }},
    {"direct-sessions", [](const auto& w) { return first_word_is(w, "direct-sessions"); },
     [](const auto& w) { return direct_sidecar::run(w); }},
    {"gateway", [](const auto& w) { return first_word_is(w, "gateway"); },
     [](const auto& w) { return gateway::run_native_gateway(w); }},
    {"worker-daemon",
     [](const auto& w) { return first_word_is(w, "start") && worker_daemon::serves(w); },
     [](const auto& w) { return worker_daemon::run(w); }},
    {"hand-keeper", [](const auto& w) { return hand_word_is(w, "keeper"); },
     [](const auto& w) { return orrery_cli::hand_keeper::main(from(w, 2)); }},
    {"hand-grants", [](const auto& w) { return hand_word_is(w, "grants"); },
     [](const auto& w) { return orrery_cli::hand_grants_cli::run(from(w, 2)); }},
    {"hand-update", [](const auto& w) { return hand_word_is(w, "update"); },
     [](const auto& w) { return orrery_cli::hand_keeper::update_main(from(w, 2)); }},
    {"extension-policy", [](const auto& w) { return hand_word_is(w, "extension-policy"); },
     [](const auto& w) { return cli::run_extension_policy(from(w, 2)); }},
    {"browser-extension", [](const auto& w) { return hand_word_is(w, "browser-extension"); },
     [](const auto& /*w*/) { return cli::run_browser_extension_install(); }},
    {"packs", [](const auto& w) { return first_word_is(w, "packs"); },
     [](const auto& w) { return orrery_cli::packs::main(from(w, 1)); }},
    {"hand-runtime",
     [](const auto& w) {
       return first_word_is(w, "hand") || first_word_is(w, "brain") ||
              first_word_is(w, "vuzed-avov");
     },
     [](const auto& w) { return run_hand(w.front(), from(w, 1)); }},
};

int run_native_words(const std::vector<std::string>& words) {
  for (const NativeVerb& verb : kNativeVerbs) {
    if (verb.takes(words)) {
      return verb.run(words);
    }
  }
  return orrery_cli::run_with_activation(words, &activate_native_connection);
}

}  // namespace

std::span<const NativeVerb> native_verbs() {
  return kNativeVerbs;
}

std::string_view route_native_words(const std::vector<std::string>& words) {
  for (const NativeVerb& verb : kNativeVerbs) {
    if (verb.takes(words)) {
      return verb.name;
    }
  }
  return kVerbTableRow;
}

bool is_browser_native_host(std::string_view first_argument) {
  return browser_tools::extension::bridge::is_native_host_invocation(first_argument);
}

int run_browser_native_host(std::string_view first_argument) {
  const std::int32_t result = browser_tools::extension::bridge::run_native_host(first_argument);
  if (result < 0) {
    return 0;
  }
  return result > 255 ? 255 : static_cast<int>(result);
}

int run_hand(std::string_view word, const std::vector<std::string>& rest) {
  return orrery_cli::hand::run(word, rest);
}

std::expected<nlohmann::json, std::string> activate_native_connection(
    const orrery_cli::Env& env, std::string_view connection_id, const nlohmann::json& snapshot) {
  return worker_daemon::native_startup::activate(env, connection_id, snapshot);
}

std::string executable_stem(std::string_view argv0) {
  return base::utf8_lossy::decode(std::filesystem::path(argv0).stem().native());
}

int main_entry(const std::vector<std::string>& args) {
  // 1. The browser starts the native-messaging host with its origin as the first argument.
  if (args.size() >= 2 && is_browser_native_host(args[1])) {
    return run_browser_native_host(args[1]);
  }
  // 2. A link named devazuziv is the control command line.
  if (!args.empty() && executable_stem(args[0]) == kControlName) {
    std::vector<std::string> words;
    for (std::size_t i = 1; i < args.size(); ++i) {
      words.push_back(base::utf8_lossy::decode(args[i]));
    }
    return orrery_cli::control::run(orrery_cli::Env::live(std::move(words)));
  }
  // 3. Every later mode runs with the native engine marker set.
  const std::string variable(kWorkerEngineVariable);
  const std::string value(kNativeWorkerEngine);
  if (::setenv(variable.c_str(), value.c_str(), 1) != 0) {
    fmt::print(stderr, "fatal: cannot set {}\n", kWorkerEngineVariable);
    std::exit(1);
  }
  // 4. The control command line by first argument.
  if (args.size() >= 2 && args[1] == kControlName) {
    std::vector<std::string> words;
    for (std::size_t i = 2; i < args.size(); ++i) {
      words.push_back(base::utf8_lossy::decode(args[i]));
    }
    return orrery_cli::control::run(orrery_cli::Env::live(std::move(words)));
  }
  // 5. The native command line.
  if (args.size() >= 2 && args[1] == kNativeWord) {
    std::vector<std::string> words;
    for (std::size_t i = 2; i < args.size(); ++i) {
      words.push_back(base::utf8_lossy::decode(args[i]));
    }
    return run_native_words(words);
  }
  // 6. Everything else is the declarative command tree.
  return cli::run(args);
}

}  // namespace orrery_client
