// The Dezi's one-time pairing key file: prepared before the Dezi confirms a setup, kept until
// the sealed deposit is opened or the pairing is settled, swept after a day.

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "base/js/date.hpp"
#include "base/js/string.hpp"
#include "base/node_path_posix.hpp"
#include "base/utf8_lossy.hpp"
#include "local_gateway/satellite/brain_hand/agent.hpp"
#include "local_gateway/satellite/brain_hand/seal.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"

namespace local_gateway::satellite::brain_hand::agent {
namespace {

using base::js::JsObject;
using base::js::JsValue;
using js::JsError;
using js::PairFail;

std::optional<double> date_ms(std::string_view text) {
  auto parsed = base::js::date_parse(text);
  if (!parsed || !parsed->has_value()) {
    return std::nullopt;
  }
  return **parsed;
}

std::optional<std::string> real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) {
    return std::nullopt;
  }
  return base::utf8_lossy::decode(buffer);
}

}  // namespace

std::expected<std::filesystem::path, JsError> hand_pairing_key_path(
    const std::filesystem::path& state_dir, std::string_view setup_id) {
  auto id = assert_setup_id(setup_id);
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  return state_dir / store::kStoreDirName / (*id + std::string(kHandKeySuffix));
}

std::expected<std::optional<JsValue>, PairFail> load_hand_pairing(
    const std::filesystem::path& state_dir, std::string_view setup_id) {
  auto path = hand_pairing_key_path(state_dir, setup_id);
  if (!path) {
    return std::unexpected(PairFail::of(std::move(path.error())));
  }
  return read_json_0600(*path);
}

void discard_hand_pairing(const std::filesystem::path& state_dir, std::string_view setup_id) {
  if (auto path = hand_pairing_key_path(state_dir, setup_id)) {
    (void)::unlink(path->c_str());
  }
}

std::size_t sweep_stale_hand_pairing_keys(const std::filesystem::path& state_dir,
                                          std::string_view now_iso) {
  const auto now = date_ms(now_iso);
  if (!now) {
    return 0;
  }
  auto names = store::readdir_sorted(state_dir / store::kStoreDirName);
  if (!names) {
    return 0;
  }
  std::size_t stale = 0;
  for (const std::string& name : *names) {
    if (!name.ends_with(kHandKeySuffix)) {
      continue;
    }
    const std::string_view stem =
        std::string_view(name).substr(0, name.size() - kHandKeySuffix.size());
    if (!assert_setup_id(stem) || base::js::js_trim(stem).size() != stem.size()) {
      continue;
    }
    auto document = read_json_0600(state_dir / store::kStoreDirName / name);
    if (!document || !document->has_value()) {
      continue;
    }
    const JsValue* created = (*document)->prop("createdAt");
    const auto* text = created != nullptr ? created->get_if<std::string>() : nullptr;
    if (text == nullptr) {
      continue;
    }
    const auto at = date_ms(*text);
    if (at && *now - *at > kStaleKeyMs) {
      discard_hand_pairing(state_dir, stem);
      ++stale;
    }
  }
  return stale;
}

std::expected<std::pair<std::string, std::string>, PairFail> Agent::prepare_hand_pairing(
    const std::filesystem::path& state_dir, std::string_view setup_id) const {
  const std::size_t swept = sweep_stale_hand_pairing_keys(state_dir, now());
  if (swept > 0) {
    note(fmt::format(fmt::runtime(kKeysSweptNote), swept));
  }
  auto pair = seal::generate_hand_key_pair(random());
  if (!pair) {
    return std::unexpected(from_seal(pair.error()));
  }
  auto nonce = seal::generate_nonce(random());
  if (!nonce) {
    return std::unexpected(from_seal(nonce.error()));
  }
  JsObject document;
  document.set("schema", JsValue(kAgentSchema));
  document.set("setupId", JsValue(setup_id));
  document.set("publicKeyB64u", JsValue(pair->public_key));
  document.set("privateKeyB64u", JsValue(pair->private_key));
  document.set("handNonce", JsValue(*nonce));
  document.set("createdAt", JsValue(now()));
  auto path = hand_pairing_key_path(state_dir, setup_id);
  if (!path) {
    return std::unexpected(PairFail::of(std::move(path.error())));
  }
  if (auto written = write_file_0600(state_dir, *path, JsValue(std::move(document))); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::pair{std::move(pair->public_key), std::move(*nonce)};
}

void clear_pairing_pending(const std::filesystem::path& dir) {
  (void)::unlink((dir / kPendingMarker).c_str());
}

std::optional<std::string> real_workspace_root(const std::optional<JsValue>& value) {
  const auto* text = value ? value->get_if<std::string>() : nullptr;
  if (text == nullptr) {
    return std::nullopt;
  }
  const std::string_view trimmed = base::js::js_trim(*text);
  if (trimmed.empty() || trimmed.front() != '/') {
    return std::nullopt;
  }
  const std::string_view parts[] = {trimmed};
  std::string current = base::node_path_posix::resolve(parts);
  std::vector<std::string> tail;
  for (;;) {
    if (auto real = real_path(current)) {
      if (tail.empty()) {
        return real;
      }
      std::string joined;
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
        if (!joined.empty()) {
          joined += '/';
        }
        joined += *it;
      }
      return real->ends_with('/') ? *real + joined : *real + "/" + joined;
    }
    const auto slash = current.rfind('/');
    if (slash == std::string::npos) {
      return std::nullopt;
    }
    std::string parent = slash == 0 ? std::string("/") : current.substr(0, slash);
    std::string name = current.substr(slash + 1);
    if (name.empty() || parent == current) {
      return std::nullopt;
    }
    tail.push_back(std::move(name));
    current = std::move(parent);
  }
}

}  // namespace local_gateway::satellite::brain_hand::agent
