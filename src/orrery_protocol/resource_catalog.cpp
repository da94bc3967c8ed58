#include "orrery_protocol/resource_catalog.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/js/utf8.hpp"

namespace orrery_protocol::resource_catalog {
namespace {

namespace mirror = base::js;
using nlohmann::json;

constexpr double kPrefixFactor = 0.6;
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr double kPhraseBonus = 1.5;
constexpr double kEvidenceFactors[] = {1.25, 1.1, 1.0, 0.8};

std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

const std::string* str(const json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

const std::string* filled(const json& object, std::string_view key) {
  const std::string* s = str(object, key);
  return s != nullptr && !s->empty() ? s : nullptr;
}

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it != object.end() ? &*it : nullptr;
}

std::vector<std::string> strings_of(const json* value) {
  std::vector<std::string> out;
  if (value != nullptr && value->is_array()) {
    for (const auto& item : *value) {
      if (item.is_string()) {
        out.push_back(item.get<std::string>());
      }
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  return fmt::format("{}", fmt::join(items, sep));
}

bool ideograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

bool word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  }
  return base::js::is_unicode_alphanumeric(c);
}

bool separator(char c) {
  return c == '-' || c == '.' || c == '_';
}

void end_word(std::string& word, std::vector<std::string>& out) {
  std::string_view w = word;
  while (!w.empty() && separator(w.front())) {
    w.remove_prefix(1);
  }
  while (!w.empty() && separator(w.back())) {
    w.remove_suffix(1);
  }
  if (!w.empty()) {
    out.emplace_back(w);
    std::vector<std::string> parts;
    std::string part;
    for (char c : w) {
      if (separator(c)) {
        if (!part.empty()) {
          parts.push_back(std::move(part));
          part.clear();
        }
      } else {
        part += c;
      }
    }
    if (!part.empty()) {
      parts.push_back(std::move(part));
    }
    if (parts.size() >= 2) {
      out.insert(out.end(), parts.begin(), parts.end());
    }
  }
  word.clear();
}

void end_run(std::vector<std::string>& run, std::vector<std::string>& out) {
  if (run.size() == 1) {
    out.push_back(run[0]);
  } else {
    for (std::size_t i = 0; i + 1 < run.size(); ++i) {
      out.push_back(run[i] + run[i + 1]);
    }
  }
  run.clear();
}

bool pure_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

int availability_rank(const json& card) {
  const json* availability = member(card, "availability");
  const std::string* state = availability ? str(*availability, "state") : nullptr;
  if (state != nullptr && *state == "executable") {
    return 0;
  }
  if (state != nullptr && *state == "bindable") {
    return 1;
  }
  return 2;
}

std::string use_note(std::string_view tool,
                     std::string_view capability,
                     std::string_view server,
                     const std::vector<std::string>& optional) {
  std::string note = fmt::format(
      "A Tool_ step names tool \"{0}\", requires `{1}` and passes in.args [\"{0}\", "
      "{{arguments}}]; "
      "Orrery binds it by rule to the Device that offers {2} and calls that tool there. A value "
      "may be {{\"$input\": \"Node.output\"}} (the path of an input file) or {{\"$output\": "
      "\"name\"}} (the path to write a declared output to); a single declared output the tool "
      "does not write receives the tool's answer.",
      tool, capability, server);
  if (!optional.empty()) {
    note += fmt::format(" Optional arguments: {}.", joined(optional, ", "));
  }
  return note;
}

}  // namespace

std::string cut(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    i += mirror::decode_utf8(text, i).length;
  }
  return std::string(text.substr(0, i));
}

std::vector<std::string> tokens(std::string_view text) {
  const std::string lowered = lower(text);
  std::vector<std::string> out;
  std::string word;
  std::vector<std::string> run;
  for (std::size_t i = 0; i < lowered.size();) {
    const auto ch = mirror::decode_utf8(lowered, i);
    const std::string_view bytes = std::string_view(lowered).substr(i, ch.length);
    i += ch.length;
    if (ideograph(ch.code_point)) {
      end_word(word, out);
      run.emplace_back(bytes);
    } else if (word_char(ch.code_point)) {
      if (!run.empty()) {
        end_run(run, out);
      }
      word.append(bytes);
    } else {
      if (!run.empty()) {
        end_run(run, out);
      }
      end_word(word, out);
    }
  }
  if (!run.empty()) {
    end_run(run, out);
  }
  end_word(word, out);
  return out;
}

std::vector<std::string> terms(std::string_view text) {
  std::vector<std::string> out;
  for (auto& token : tokens(text)) {
    if (std::find(out.begin(), out.end(), token) == out.end()) {
      out.push_back(std::move(token));
    }
  }
  return out;
}

Doc doc_of(const json& card) {
  const auto text_of = [&](std::string_view key) {
    const std::string* s = str(card, key);
    return s ? *s : std::string();
  };
  const json* io = member(card, "io");
  const std::string body = fmt::format(
      "{} {} {}", text_of("summary"), joined(strings_of(io ? member(*io, "inputs") : nullptr), " "),
      joined(strings_of(io ? member(*io, "outputs") : nullptr), " "));
  const std::string keys = fmt::format("{} {} {} {}", text_of("name"), text_of("id"),
                                       joined(strings_of(member(card, "tags")), " "),
                                       joined(strings_of(member(card, "capabilities")), " "));
  Doc doc;
  doc.title = lower(text_of("title"));
  doc.text = lower(body);
  const auto add = [&](std::string_view text, double weight) {
    for (auto& token : tokens(text)) {
      doc.weights[std::move(token)] += weight;
      doc.length += weight;
    }
  };
  add(text_of("title"), 3);
  add(keys, 2);
  add(body, 1);
  return doc;
}

double term_weight(const Doc& doc, std::string_view term) {
  const std::string key(term);
  if (const auto it = doc.weights.find(key); it != doc.weights.end()) {
    return it->second;
  }
  if (!pure_ascii(term) || term.size() < 3) {
    return 0;
  }
  double sum = 0;
  for (auto it = doc.weights.lower_bound(key);
       it != doc.weights.end() && it->first.starts_with(term); ++it) {
    sum += it->second;
  }
  return kPrefixFactor * sum;
}

int evidence_rank(const json& card) {
  const json* evidence = member(card, "evidence");
  const std::string* status = evidence ? str(*evidence, "status") : nullptr;
  if (status == nullptr || *status == "unproven") {
    return 2;
  }
  if (*status == "recommended") {
    return 0;
  }
  return *status == "candidate" ? 1 : 3;
}

bool Filter::admits(const json& card) const {
  if (!kinds.empty()) {
    const std::string* kind = str(card, "kind");
    if (kind == nullptr || std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) {
      return false;
    }
  }
  if (layer) {
    const std::string* own = str(card, "layer");
    if (own == nullptr || *own != *layer) {
      return false;
    }
  }
  if (!capabilities.empty()) {
    const json* held = member(card, "capabilities");
    if (held == nullptr || !held->is_array()) {
      return false;
    }
    for (const auto& needed : capabilities) {
      if (std::find(held->begin(), held->end(), json(needed)) == held->end()) {
        return false;
      }
    }
  }
  return true;
}

json tool_card(const json& entry) {
  const std::string id = str(entry, "id") ? *str(entry, "id") : std::string();
  const auto colon = id.rfind(':');
  const std::string title = colon == std::string::npos ? id : id.substr(colon + 1);
  const std::string* sub_kind = filled(entry, "subKind");
  const std::string* kind = filled(entry, "kind");
  const std::string* device = filled(entry, "deviceId");
  const std::vector<std::string> capabilities = strings_of(member(entry, "capabilities"));
  const std::string summary =
      cut(fmt::format("{} on {}: {}",
                      sub_kind ? *sub_kind
                      : kind   ? *kind
                               : "tool",
                      device ? *device : std::string(kDefaultDevice), joined(capabilities, ", ")),
          kSummaryChars);
  std::vector<std::string> tags = {kind ? *kind : std::string("tool")};
  for (const std::string* tag : {sub_kind, filled(entry, "provider")}) {
    if (tag != nullptr && std::find(tags.begin(), tags.end(), *tag) == tags.end()) {
      tags.push_back(*tag);
    }
  }
  const json* interface = member(entry, "interface");
  const std::string* plugin = interface ? filled(*interface, "plugin") : nullptr;
  if (plugin != nullptr) {
    tags.emplace_back("plugin");
  }
  std::vector<std::string> required;
  for (const auto& c : capabilities) {
    if (c != "execute" && c != "file.read" && c != "file.write") {
      required.push_back(c);
    }
  }
  if (required.empty() && !capabilities.empty()) {
    required.push_back(capabilities.front());
  }
  json owner = {{"source", "device-manifest"}, {"ref", id}};
  if (plugin != nullptr) {
    owner["plugin"] = *plugin;
  }
  return json{{"schema", kCardSchema},
              {"id", "tool:" + id},
              {"kind", "tool"},
              {"layer", "L2"},
              {"name", id},
              {"title", title},
              {"summary", summary},
              {"tags", tags},
              {"capabilities", capabilities},
              {"use",
               {{"as", "bind"},
                {"snippet", {{"requires", {{"capabilities", required}}}}},
                {"note", kToolCardNote}}},
              {"availability", {{"state", "executable"}}},
              {"owner", owner}};
}

std::vector<json> tool_cards(const json& entry) {
  std::vector<std::pair<std::string, const json*>> provided;
  if (const json* provides = member(entry, "provides");
      provides != nullptr && provides->is_object()) {
    for (const auto& [capability, description] : provides->items()) {
      if (filled(description, "tool") != nullptr) {
        provided.emplace_back(capability, &description);
      }
    }
  }
  json base = tool_card(entry);
  if (provided.empty()) {
    return {base};
  }
  json remaining = json::array();
  for (const auto& c : base["capabilities"]) {
    const bool taken = std::any_of(provided.begin(), provided.end(),
                                   [&](const auto& p) { return p.first == c.get<std::string>(); });
    if (!taken) {
      remaining.push_back(c);
    }
  }
  base["capabilities"] = remaining;
  const json* interface = member(entry, "interface");
  const std::string* server_name = interface ? str(*interface, "server") : nullptr;
  const std::string server = server_name ? *server_name : base["title"].get<std::string>();
  const std::string* device_id = filled(entry, "deviceId");
  const std::string device = device_id ? *device_id : std::string(kDefaultDevice);
  std::vector<json> cards;
  for (const auto& [capability, description] : provided) {
    const std::string tool = *str(*description, "tool");
    json args = json::object();
    std::vector<std::string> optional;
    for (const auto& name : strings_of(member(*description, "arguments"))) {
      if (name.ends_with('?')) {
        optional.push_back(name.substr(0, name.size() - 1));
      } else {
        args[name] = "<" + name + ">";
      }
    }
    const std::string* own = str(*description, "description");
    std::string text(own ? mirror::trim_unicode(*own) : std::string_view());
    if (text.empty()) {
      text = fmt::format("MCP tool {} of {}", tool, server);
    }
    json card = base;
    card["id"] = base["id"].get<std::string>() + ":" + capability;
    card["title"] = tool;
    card["summary"] = cut(fmt::format("{} ({} on {})", text, server, device), kSummaryChars);
    card["capabilities"] = json::array({capability});
    card["use"] = {{"as", "bind"},
                   {"snippet",
                    {{"tool", tool},
                     {"requires", {{"capabilities", json::array({capability})}}},
                     {"in", {{"args", json::array({tool, args})}}}}},
                   {"note", use_note(tool, capability, server, optional)}};
    cards.push_back(std::move(card));
  }
  cards.push_back(std::move(base));
  return cards;
}

std::vector<std::pair<double, json>> rank_among(std::vector<json> cards,
                                                std::string_view query,
                                                const Filter& filter,
                                                bool half_terms,
                                                double extra_docs,
                                                double extra_length) {
  std::vector<json> admitted;
  for (auto& card : cards) {
    if (filter.admits(card)) {
      admitted.push_back(std::move(card));
    }
  }
  const auto query_terms = terms(query);
  std::vector<Doc> docs;
  docs.reserve(admitted.size());
  double total = extra_length;
  for (const auto& card : admitted) {
    docs.push_back(doc_of(card));
    total += docs.back().length;
  }
  const double n = extra_docs + static_cast<double>(admitted.size());
  const double average = admitted.empty() ? 1.0 : std::max(total / n, 1.0);
  std::vector<double> idf;
  for (const auto& term : query_terms) {
    double df = 0;
    for (const auto& doc : docs) {
      df += term_weight(doc, term) > 0 ? 1 : 0;
    }
    idf.push_back(std::log((n - df + 0.5) / (df + 0.5) + 1));
  }
  const std::string phrase = lower(mirror::trim_unicode(query));
  std::vector<std::pair<double, json>> ranked;
  for (std::size_t i = 0; i < admitted.size(); ++i) {
    if (query_terms.empty()) {
      ranked.emplace_back(0.0, std::move(admitted[i]));
      continue;
    }
    double score = 0;
    std::size_t matched = 0;
    for (std::size_t t = 0; t < query_terms.size(); ++t) {
      const double w = term_weight(docs[i], query_terms[t]);
      if (w > 0) {
        ++matched;
        score += idf[t] * w * (kK1 + 1) / (w + kK1 * (1 - kB + kB * docs[i].length / average));
      }
    }
    if (matched == 0 || (half_terms && 2 * matched < query_terms.size())) {
      continue;
    }
    if (query_terms.size() > 1 && (docs[i].title.find(phrase) != std::string::npos ||
                                   docs[i].text.find(phrase) != std::string::npos)) {
      score *= kPhraseBonus;
    }
    score *= kEvidenceFactors[evidence_rank(admitted[i])];
    ranked.emplace_back(score, std::move(admitted[i]));
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) {
      return a.first > b.first;
    }
    const int aa = availability_rank(a.second);
    const int ab = availability_rank(b.second);
    if (aa != ab) {
      return aa < ab;
    }
    const int ea = evidence_rank(a.second);
    const int eb = evidence_rank(b.second);
    if (ea != eb) {
      return ea < eb;
    }
    const std::string* ia = str(a.second, "id");
    const std::string* ib = str(b.second, "id");
    if ((ia == nullptr) != (ib == nullptr)) {
      return ia == nullptr;
    }
    return ia != nullptr && *ia < *ib;
  });
  return ranked;
}

SearchHits search_among(std::vector<json> cards,
                        std::string_view query,
                        const Filter& filter,
                        std::size_t limit,
                        double extra_docs,
                        double extra_length) {
  auto ranked = rank_among(std::move(cards), query, filter, true, extra_docs, extra_length);
  SearchHits hits;
  for (const auto& [score, card] : ranked) {
    const std::string* kind = str(card, "kind");
    ++hits.counts[kind ? *kind : std::string()];
  }
  for (std::size_t i = 0; i < ranked.size() && i < limit; ++i) {
    hits.cards.push_back(std::move(ranked[i].second));
  }
  return hits;
}

SearchHits search(std::vector<json> cards,
                  std::string_view query,
                  const Filter& filter,
                  std::size_t limit) {
  return search_among(std::move(cards), query, filter, limit, 0, 0);
}

}  // namespace orrery_protocol::resource_catalog
