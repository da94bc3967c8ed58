// Fuzz harness of the client configuration document ("config.json") and the sections read from
// it. Input: a document text.
// Properties: a document that reads renders to a text that reads back to the same document and
// renders the same again; a listen address that passes the loopback rule writes to a text that
// passes it again with the same address; a configuration edit read from the document, applied,
// renders and reads back the same way; a written document loads from its file exactly when it
// is valid, as the same document, and the input loads from a file as the document its text
// reads as. The AI and Cloud sections and the server entries are read from every document
// (their refusals are answers, not findings).

#include "local_runtime/config/client_config.hpp"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/support.hpp"
#include "local_runtime/config/ai.hpp"
#include "local_runtime/config/cloud.hpp"
#include "local_runtime/config/servers.hpp"

namespace {

namespace config = local_runtime::config;

constexpr std::string_view kPath = "config.json";

void render_round_trip(const config::ClientConfig& document) {
  const auto text = document.render();
  if (!text) {
    return;  // a path that is not UTF-8 cannot be written; write() refuses it before writing
  }
  const auto again = config::ClientConfig::parse(*text, kPath);
  fuzz::require(again.has_value(), "the rendered document does not read");
  fuzz::require(*again == document, "the rendered document reads back to another document");
  const auto second = again->render();
  fuzz::require(second.has_value() && *second == *text, "rendering again gives another text");
}

// The document written to a file and loaded again (load also validates), and the input itself
// loaded from a file, as a home's "config.json" is read.
void file_round_trip(const config::ClientConfig& document, std::string_view text) {
  const auto folder = fuzz::scratch_folder() / "home";
  const auto written = folder / "config.json";
  if (document.write(written)) {
    const auto loaded = config::ClientConfig::load(written);
    fuzz::require(loaded.has_value() == config::ClientConfig::validate(document).has_value(),
                  "a written document loads exactly when it is valid");
    fuzz::require(!loaded || *loaded == document, "a written document loads as another");
  }
  const auto raw = folder / "raw.json";
  std::ofstream(raw, std::ios::binary | std::ios::trunc) << text;
  if (const auto loaded = config::ClientConfig::load(raw)) {
    fuzz::require(*loaded == document, "the file loads as another document than the text");
    (void)loaded->authorized_workspaces();
  }
}

void listen_round_trip(std::string_view listen) {
  const auto address = config::loopback_listen(listen);
  if (!address) {
    return;
  }
  const std::string written = address->to_string();
  const auto again = config::loopback_listen(written);
  fuzz::require(again.has_value() && again->to_string() == written && again->ipv6 == address->ipv6,
                "a loopback address does not read back from its own text");
}

void read_sections(const nlohmann::json& doc) {
  if (!doc.is_object()) {
    return;
  }
  const auto member = [&](const char* key) { return doc.contains(key) ? &doc[key] : nullptr; };
  if (const auto ai = config::parse_ai_config(member("ai")); ai && *ai) {
    for (const auto& connection : (*ai)->connections) {
      (void)connection.wire();
      (void)connection.view_endpoint();
      const auto found = (*ai)->connection(connection.id);
      fuzz::require(found.has_value() && found->get().id == connection.id,
                    "a configured connection is not found by its id");
    }
  }
  (void)config::ai_capability_status(member("ai"));
  (void)config::parse_cloud_config(member("cloud"));
  for (const char* key : {"mcp_servers", "lsp_servers"}) {
    const auto* servers = member(key);
    if (servers == nullptr || !servers->is_object()) {
      continue;
    }
    for (const auto& [name, entry] : servers->items()) {
      if (key[0] == 'm') {
        if (const auto mcp = config::read_mcp_server(entry)) {
          (void)config::write_mcp_server(*mcp);
        }
      } else if (const auto lsp = config::read_lsp_server(entry)) {
        (void)config::write_lsp_server(*lsp);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_discarded()) {
    read_sections(doc);
  }
  auto document = config::ClientConfig::parse(text, kPath);
  if (!document) {
    return 0;
  }
  render_round_trip(*document);
  file_round_trip(*document, text);
  listen_round_trip(document->listen);
  if (!doc.is_discarded()) {
    if (const auto edit = config::ConfigPatch::read(doc)) {
      render_round_trip(edit->apply_to(*document));
    }
  }
  return 0;
}
