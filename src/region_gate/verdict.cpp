#include "region_gate/verdict.hpp"

#include <array>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "region_gate/policy/js_reading.hpp"

namespace region_gate::verdict {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 3> kKindTexts = {"allowed", "blocked", "unverified"};

// An empty text counts as none.
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  return text && !text->empty() ? text : std::nullopt;
}

// A member that is a non-empty text; none for any other value.
std::optional<std::string> saved_text(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

template <class Json>
Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The public document with its members inserted in the persisted order; a sorted object
// orders them by key itself.
template <class Json>
Json public_document(const PublicVerdict& p) {
  Json out = Json::object();
  out["schema"] = kVerdictSchema;
  out["verdict"] = kind_text(p.verdict);
  out["code"] = text_or_null<Json>(p.code);
  out["reason"] = text_or_null<Json>(p.reason);
  out["country"] = text_or_null<Json>(p.country);
  out["region"] = text_or_null<Json>(p.region);
  Json list = Json::array();
  for (const PublicSource& s : p.sources) {
    Json entry = Json::object();
    entry["id"] = s.id;
    entry["ok"] = s.ok;
    entry["country"] = text_or_null<Json>(s.country);
    if (s.error) {
      entry["error"] = *s.error;
    }
    if (s.unavailable) {
      entry["unavailable"] = true;
    }
    list.push_back(std::move(entry));
  }
  out["sources"] = std::move(list);
  out["checkedAt"] = text_or_null<Json>(p.checked_at);
  out["expiresAt"] = text_or_null<Json>(p.expires_at);
  out["listVersion"] = text_or_null<Json>(p.list_version);
  out["ipHash"] = text_or_null<Json>(p.ip_hash);
  return out;
}

// The kind named by a saved "verdict" member: its text, or an object with exactly one member
// named by the kind whose value is null.
std::optional<VerdictKind> saved_kind(const json& object) {
  auto it = object.find("verdict");
  if (it == object.end()) {
    return std::nullopt;
  }
  if (it->is_string()) {
    return kind_from_text(it->get_ref<const std::string&>());
  }
  if (it->is_object() && it->size() == 1 && it->begin().value().is_null()) {
    return kind_from_text(it->begin().key());
  }
  return std::nullopt;
}

Observation from_answer(std::string_view id, const ParsedAnswer& answer) {
  Observation o;
  o.id = std::string(id);
  if (answer.unavailable) {
    o.unavailable = true;
    o.kind = ObservationKind::Unavailable;
    return o;
  }
  std::string country = policy::js_upper(answer.country.value_or(""));
  o.ok = allowlist::is_two_upper_letters(country) && !allowlist::is_not_a_country(country);
  if (o.ok) {
    o.country = std::move(country);
  } else {
    o.error = std::string(kErrorUnparseable);
  }
  o.region = non_empty(answer.region);
  o.ip = non_empty(answer.ip);
  o.anonymizer = answer.anonymizer;
  o.kind = ObservationKind::Answered;
  return o;
}

Decision unverified(std::string_view reason,
                    std::optional<std::string> country = std::nullopt,
                    std::optional<std::string> region = std::nullopt) {
  return Decision{std::move(country), std::move(region), std::string(reason),
                  VerdictKind::Unverified};
}

}  // namespace

std::string_view kind_text(VerdictKind kind) {
  return kKindTexts[static_cast<std::size_t>(kind)];
}

std::optional<VerdictKind> kind_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kKindTexts.size(); ++i) {
    if (kKindTexts[i] == text) {
      return static_cast<VerdictKind>(i);
    }
  }
  return std::nullopt;
}

Observation Observation::from_outcome(std::string_view id, const SourceOutcome& outcome) {
  return std::visit(
      [&](const auto& alt) -> Observation {
        using T = std::decay_t<decltype(alt)>;
        Observation o;
        o.id = std::string(id);
        o.kind = ObservationKind::Failed;
        if constexpr (std::is_same_v<T, SourceOutcome::Unavailable>) {
          o.unavailable = true;
          o.kind = ObservationKind::Unavailable;
        } else if constexpr (std::is_same_v<T, SourceOutcome::HttpStatus>) {
          o.error = std::to_string(alt.status);
        } else if constexpr (std::is_same_v<T, SourceOutcome::Timeout>) {
          o.error = std::string(kErrorTimeout);
        } else if constexpr (std::is_same_v<T, SourceOutcome::Failed>) {
          o.error = std::string(kErrorLookupFailed);
        } else {
          return from_answer(id, alt.answer);
        }
        return o;
      },
      outcome.value);
}

Observation Observation::from_public(const PublicSource& source) {
  Observation o;
  o.id = source.id;
  o.country = source.country;
  o.error = source.error;
  o.ok = source.ok;
  o.unavailable = source.unavailable;
  o.kind = ObservationKind::Restored;
  return o;
}

PublicSource Observation::public_form() const {
  return PublicSource{id, country, error, ok, unavailable};
}

Decision decide_brain_region(const std::vector<Observation>& observations,
                             const allowlist::Allowlist& list) {
  const Observation* trace = nullptr;
  for (const Observation& o : observations) {
    if (o.id == kCloudflareTrace) {
      trace = &o;
      break;
    }
  }
  if (trace == nullptr) {
    return unverified(kLookupFailed);
  }
  if (!trace->ok) {
    if (trace->anonymizer) {
      return unverified(kAnonymizer);
    }
    return unverified(trace->error == kErrorTimeout ? kLookupTimeout : kLookupFailed);
  }
  if (trace->anonymizer) {
    return unverified(kAnonymizer, trace->country, trace->region);
  }
  allowlist::AllowlistDecision answer =
      allowlist::region_allowed(trace->country, trace->region, list);
  Decision d{trace->country, trace->region, std::nullopt, VerdictKind::Allowed};
  if (!answer.allowed) {
    d.kind = answer.unresolved ? VerdictKind::Unverified : VerdictKind::Blocked;
    d.reason = std::move(answer.reason);
  }
  return d;
}

json PublicVerdict::to_json() const {
  return public_document<json>(*this);
}

PublicVerdict Verdict::public_form() const {
  PublicVerdict p;
  p.verdict = kind;
  p.code = non_empty(code);
  p.reason = non_empty(reason);
  p.country = non_empty(country);
  p.region = non_empty(region);
  p.checked_at = non_empty(checked_at);
  p.expires_at = non_empty(expires_at);
  p.list_version = non_empty(list_version);
  p.ip_hash = non_empty(ip_hash);
  for (const Observation& o : observations) {
    p.sources.push_back(o.public_form());
  }
  return p;
}

std::string Verdict::persisted_json() const {
  ordered_json out = public_document<ordered_json>(public_form());
  out["fingerprint"] = text_or_null<ordered_json>(fingerprint);
  return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<Verdict> Verdict::from_saved(const json& saved) {
  if (!saved.is_object()) {
    return std::nullopt;
  }
  std::optional<VerdictKind> kind = saved_kind(saved);
  if (!kind) {
    return std::nullopt;
  }
  Verdict v;
  v.kind = *kind;
  auto sources = saved.find("sources");
  if (sources != saved.end() && sources->is_array()) {
    for (const json& entry : *sources) {
      if (!entry.is_object()) {
        continue;
      }
      auto id = entry.find("id");
      if (id == entry.end() || !id->is_string()) {
        continue;
      }
      PublicSource s;
      s.id = id->get<std::string>();
      auto ok = entry.find("ok");
      s.ok = ok != entry.end() && ok->is_boolean() && ok->get<bool>();
      s.country = saved_text(entry, "country");
      s.error = saved_text(entry, "error");
      auto unavailable = entry.find("unavailable");
      s.unavailable = unavailable != entry.end() && !unavailable->is_null() &&
                      !(unavailable->is_boolean() && !unavailable->get<bool>());
      v.observations.push_back(Observation::from_public(s));
    }
  }
  v.code = saved_text(saved, "code");
  v.reason = saved_text(saved, "reason");
  v.country = saved_text(saved, "country");
  v.region = saved_text(saved, "region");
  v.checked_at = saved_text(saved, "checkedAt");
  v.expires_at = saved_text(saved, "expiresAt");
  v.list_version = saved_text(saved, "listVersion");
  v.ip_hash = saved_text(saved, "ipHash");
  v.fingerprint = saved_text(saved, "fingerprint");
  return v;
}

}  // namespace region_gate::verdict
