#include "workflow_engine/definition.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/text.hpp"

namespace workflow_engine::definition {

namespace {

namespace model = workflow_protocol::model;
namespace canonical = workflow_protocol::canonical;
namespace codec = workflow_protocol::codec;
using Error = Wave1DefinitionDecodeError;

constexpr std::string_view kJsonSuffix = "+json";
constexpr std::string_view kMediaTypeText =
    "WorkflowDefinition document media type is not JSON: {}";
constexpr std::string_view kInvalidJsonText =
    "WorkflowDefinition document is not valid Wave 1 JSON: {}";
constexpr std::string_view kNotProjectionText =
    "WorkflowDefinition is not a Wave 1 internal projection";
constexpr std::string_view kBindingMismatchText = "WorkflowDefinition binding mismatch: {}";
constexpr std::string_view kDigestUnavailableText =
    "WorkflowDefinition digest could not be recomputed: {}";
constexpr std::string_view kMapExpectation = "a map";

std::unexpected<Error> fail(Error::Kind kind, std::string_view detail = {}) {
  return std::unexpected(Error{kind, std::string(detail)});
}

// The semantic preimage, written member by member without copying the IR.
void write_preimage(codec::JsonOut& out, const void* value) {
  const auto& ir = *static_cast<const Wave1DefinitionIr*>(value);
  out.begin_object();
  out.key("specVersion");
  out.string(model::kSpecVersion);
  out.key("expressionSemanticsVersion");
  out.string(model::kExpressionSemanticsVersion);
  out.key("profile");
  out.string(ir.profile);
  out.key("app");
  out.json(ir.app.get());
  if (ir.manifest) {
    out.key("manifest");
    out.json(ir.manifest->value.get());
  }
  out.key("registry");
  out.json(ir.registry.value.get());
  out.key("frozenBindings");
  out.json(ir.frozen_bindings.value.get());
  out.key("subflows");
  out.json(ir.subflows.value.get());
  out.key("steps");
  out.begin_array();
  for (const Wave1StepIr& step : ir.steps) {
    out.json(step.document.value.get());
  }
  out.end_array();
  out.key("requiredCapabilities");
  codec::Codec<std::vector<std::string>>::write(out, ir.required_capabilities);
  out.end_object();
}

bool ids_strictly_ascending(const std::vector<Wave1StepIr>& steps) {
  return std::adjacent_find(steps.begin(), steps.end(),
                            [](const Wave1StepIr& a, const Wave1StepIr& b) {
                              return !(std::string_view(a.id) < std::string_view(b.id));
                            }) == steps.end();
}

// Compares the digest of `value` with `stored`; a mismatch gives `message`.
std::expected<void, Error> check_digest(const nlohmann::json& value,
                                        const std::string& stored,
                                        std::string_view message) {
  const auto digest = canonical::canonical_sha256(value);
  if (!digest) {
    return fail(Error::Kind::DigestUnavailable, digest.error().display());
  }
  if (*digest != stored) {
    return fail(Error::Kind::BindingMismatch, message);
  }
  return {};
}

}  // namespace

JsonBox::JsonBox() : value_(std::make_unique<nlohmann::json>()) {}
JsonBox::JsonBox(nlohmann::json value)
    : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
JsonBox::JsonBox(const JsonBox& other) : value_(std::make_unique<nlohmann::json>(*other.value_)) {}
JsonBox::JsonBox(JsonBox&& other) noexcept : value_(std::make_unique<nlohmann::json>()) {
  std::swap(value_, other.value_);
}
JsonBox& JsonBox::operator=(const JsonBox& other) {
  *value_ = *other.value_;
  return *this;
}
JsonBox& JsonBox::operator=(JsonBox&& other) noexcept {
  std::swap(value_, other.value_);
  return *this;
}
JsonBox::~JsonBox() = default;

bool JsonBox::operator==(const JsonBox& other) const {
  return *value_ == *other.value_;
}

const Wave1StepIr* Wave1DefinitionIr::step(std::string_view node_id) const {
  const auto it = std::lower_bound(
      steps.begin(), steps.end(), node_id,
      [](const Wave1StepIr& step, std::string_view id) { return std::string_view(step.id) < id; });
  return it != steps.end() && it->id == node_id ? &*it : nullptr;
}

std::string Wave1DefinitionDecodeError::display() const {
  switch (kind) {
    case Kind::MediaType:
      return fmt::format(kMediaTypeText, detail);
    case Kind::InvalidJson:
      return fmt::format(kInvalidJsonText, detail);
    case Kind::NotProjection:
      return std::string(kNotProjectionText);
    case Kind::BindingMismatch:
      return fmt::format(kBindingMismatchText, detail);
    case Kind::DigestUnavailable:
      return fmt::format(kDigestUnavailableText, detail);
  }
  return std::string(kNotProjectionText);
}

bool is_json_media_type(std::string_view media_type) {
  const std::string essence =
      base::ascii_lower(base::js::trim_unicode(media_type.substr(0, media_type.find(';'))));
  return essence == kJsonMediaType || essence.ends_with(kJsonSuffix);
}

model::OpaqueDocument json_document(std::string text) {
  return model::OpaqueDocument{std::string(kJsonMediaType),
                               std::vector<std::uint8_t>(text.begin(), text.end())};
}

std::string derive_wave1_definition_id(std::string_view digest) {
  return model::definition_id_for(digest).value;
}

std::expected<std::string, canonical::CanonicalizationError> canonical_text(
    const Wave1DefinitionIr& ir) {
  std::string out;
  auto written = canonical::write_canonical(
      out,
      [](codec::JsonOut& o, const void* v) {
        codec::Codec<Wave1DefinitionIr>::write(o, *static_cast<const Wave1DefinitionIr*>(v));
      },
      &ir);
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  return out;
}

std::expected<std::string, canonical::CanonicalizationError> semantic_digest(
    const Wave1DefinitionIr& ir) {
  return canonical::canonical_sha256_of(write_preimage, &ir);
}

std::expected<model::WorkflowDefinition, canonical::CanonicalizationError> project_wave1_definition(
    const Wave1DefinitionIr& ir, model::NormalizationProvenance provenance) {
  auto text = canonical_text(ir);
  auto digest = semantic_digest(ir);
  auto registry = canonical::canonical_sha256(ir.registry.value.get());
  auto bindings = canonical::canonical_sha256(ir.frozen_bindings.value.get());
  for (const auto* r : {&text, &digest, &registry, &bindings}) {
    if (!*r) {
      return std::unexpected(r->error());
    }
  }
  model::WorkflowDefinition out;
  out.definition_id = model::WorkflowDefinitionId(derive_wave1_definition_id(*digest));
  out.definition_version = model::kDefinitionVersion;
  out.spec_version = model::kSpecVersion;
  out.expression_semantics_version = model::kExpressionSemanticsVersion;
  out.profile = ir.profile;
  out.canonical_digest = std::move(*digest);
  out.registry_digest = std::move(*registry);
  out.frozen_bindings_digest = std::move(*bindings);
  out.provenance = std::move(provenance);
  out.document = json_document(std::move(*text));
  return out;
}

std::expected<Wave1DefinitionIr, Error> decode_wave1_definition(
    const model::WorkflowDefinition& definition) {
  if (!is_json_media_type(definition.document.media_type)) {
    return fail(Error::Kind::MediaType, definition.document.media_type);
  }
  const std::string_view text(reinterpret_cast<const char*>(definition.document.content.data()),
                              definition.document.content.size());
  auto read = codec::read_text<Wave1DefinitionIr>(text);
  if (!read) {
    return fail(Error::Kind::InvalidJson, read.error().text());
  }
  Wave1DefinitionIr& ir = *read;
  if (ir.schema != model::kDefinitionSchema ||
      definition.definition_version != model::kDefinitionVersion) {
    return fail(Error::Kind::NotProjection);
  }
  if (definition.spec_version != model::kSpecVersion) {
    return fail(Error::Kind::BindingMismatch, mismatch::kSpecVersion);
  }
  if (definition.expression_semantics_version != model::kExpressionSemanticsVersion) {
    return fail(Error::Kind::BindingMismatch, mismatch::kExpressionSemanticsVersion);
  }
  if (definition.profile != ir.profile) {
    return fail(Error::Kind::BindingMismatch, mismatch::kProfile);
  }
  if (!ids_strictly_ascending(ir.steps)) {
    return fail(Error::Kind::BindingMismatch, mismatch::kStepOrder);
  }
  if (auto s = check_digest(ir.registry.value.get(), definition.registry_digest,
                            mismatch::kRegistryDigest);
      !s) {
    return std::unexpected(std::move(s.error()));
  }
  if (auto s = check_digest(ir.frozen_bindings.value.get(), definition.frozen_bindings_digest,
                            mismatch::kFrozenBindingsDigest);
      !s) {
    return std::unexpected(std::move(s.error()));
  }
  const auto digest = semantic_digest(ir);
  if (!digest) {
    return fail(Error::Kind::DigestUnavailable, digest.error().display());
  }
  if (*digest != definition.canonical_digest) {
    return fail(Error::Kind::BindingMismatch, mismatch::kCanonicalDigest);
  }
  if (derive_wave1_definition_id(*digest) != definition.definition_id.value) {
    return fail(Error::Kind::BindingMismatch, mismatch::kDefinitionId);
  }
  return std::move(ir);
}

std::optional<std::size_t> member_value(std::string_view text, std::string_view name) {
  int depth = 0;
  bool name_next = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') {
        end += text[end] == '\\' ? 2 : 1;
      }
      end = std::min(end, text.size());
      if (depth == 1 && name_next) {
        if (text.substr(i + 1, end - i - 1) == name && end + 1 < text.size() &&
            text[end + 1] == ':') {
          return end + 2;
        }
        name_next = false;
      }
      i = end + 1;
      continue;
    }
    if (c == ',' && depth == 1) {
      name_next = true;
    } else if (c == '{' || c == '[') {
      name_next = c == '{' && depth == 0;
      ++depth;
    } else if (c == '}' || c == ']') {
      depth = std::max(depth - 1, 0);
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace workflow_engine::definition

namespace workflow_protocol::codec {

using workflow_engine::definition::JsonBox;
using workflow_engine::definition::JsonObject;
using workflow_engine::definition::Wave1DefinitionIr;
using workflow_engine::definition::Wave1StepIr;

Status Codec<JsonBox>::read(Source& in, JsonBox& out) {
  return Codec<nlohmann::json>::read(in, out.get());
}

void Codec<JsonBox>::write(JsonOut& out, const JsonBox& value) {
  out.json(value.get());
}

Status Codec<JsonObject>::read(Source& in, JsonObject& out) {
  if (auto s = Codec<nlohmann::json>::read(in, out.value.get()); !s) {
    return s;
  }
  if (!out.value.get().is_object()) {
    return std::unexpected(in.place(invalid_type_of(out.value.get(), "a map")));
  }
  return {};
}

void Codec<JsonObject>::write(JsonOut& out, const JsonObject& value) {
  out.json(value.value.get());
}

std::span<const std::string_view>
EnumTraits<workflow_engine::validation::Wave1StepFamily>::names() {
  static constexpr std::string_view kNames[] = {
      "Set",     "Branch",   "Loop",  "Service", "Api",     "Component",  "Tool",  "Llm",
      "Actor",   "Download", "Unzip", "Write",   "Subflow", "GraphPatch", "Score", "Grow",
      "Channel", "Topology", "Pause", "Review",  "Stop",    "Noop",       "Host"};
  return kNames;
}

const RecordOps& RecordTraits<Wave1StepIr>::ops() {
  using R = Wave1StepIr;
  static constexpr FieldOps kFields[] = {
      field<&R::id>("id"),
      field<&R::family>("family"),
      field<&R::document>("document"),
  };
  static const RecordOps kOps =
      record_ops("Wave1StepIr", kFields, UnknownKeys::Skip, Forms::ObjectOnly);
  return kOps;
}

const RecordOps& RecordTraits<Wave1DefinitionIr>::ops() {
  using R = Wave1DefinitionIr;
  static constexpr FieldOps kFields[] = {
      field<&R::schema>("schema"),
      field<&R::source_version>("sourceVersion"),
      field<&R::name>("name"),
      field<&R::profile>("profile"),
      field<&R::app>("app"),
      field<&R::manifest>("manifest", std::nullopt, false),
      field<&R::registry>("registry"),
      field<&R::frozen_bindings>("frozenBindings"),
      field<&R::subflows>("subflows"),
      field<&R::entry_node_ids>("entryNodeIds"),
      field<&R::unreachable_node_ids>("unreachableNodeIds"),
      field<&R::js_scope_sources>("jsScopeSources"),
      field<&R::required_capabilities>("requiredCapabilities"),
      field<&R::steps>("steps"),
  };
  static const RecordOps kOps =
      record_ops("Wave1DefinitionIr", kFields, UnknownKeys::Skip, Forms::ObjectOnly);
  return kOps;
}

}  // namespace workflow_protocol::codec
