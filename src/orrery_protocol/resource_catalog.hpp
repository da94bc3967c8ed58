#pragma once
// The resource catalogue's shared pieces: the resource cards ("orrery.resource-card.v1") of the
// device manifest's tool entries, the character cut card summaries use, the card filter, and a
// ranked search over cards by rule (BM25 over weighted card fields, prefix matching for Latin
// words, character bigrams for ideographs). Pure functions.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orrery_protocol::resource_catalog {

inline constexpr std::string_view kCardSchema = "orrery.resource-card.v1";
inline constexpr std::string_view kDefaultDevice = "the Workspace Device";
inline constexpr std::size_t kSummaryChars = 200;
inline constexpr std::string_view kToolCardNote =
    "A Tool_ step asks for the capability; Orrery binds the Device's tool by rule.";

// A card filter: `kinds` (empty admits every kind), an optional `layer`, and capabilities that a
// card must all hold.
struct Filter {
  std::vector<std::string> kinds;
  std::optional<std::string> layer;
  std::vector<std::string> capabilities;

  // Whether the card passes every given condition.
  [[nodiscard]] bool admits(const nlohmann::json& card) const;
};

// The search view of one card.
struct Doc {
  std::string title;                      // lower-cased title
  std::string text;                       // lower-cased summary, inputs and outputs
  std::map<std::string, double> weights;  // term -> weight, in term order
  double length = 0;                      // sum of all weights added
};

// The answer of a search: the best cards (best first) and the ranked cards counted by kind.
struct SearchHits {
  std::vector<nlohmann::json> cards;
  std::map<std::string, std::size_t> counts;
};

// The card of one tool entry of the device manifest.
[[nodiscard]] nlohmann::json tool_card(const nlohmann::json& entry);
// The cards of one tool entry: one per MCP tool it provides (in capability order), then the
// base card; or the single tool card.
[[nodiscard]] std::vector<nlohmann::json> tool_cards(const nlohmann::json& entry);
// The first `count` characters (Unicode scalar values) of `text`.
[[nodiscard]] std::string cut(std::string_view text, std::size_t count);
// The search tokens of a text, in order, repetitions kept.
[[nodiscard]] std::vector<std::string> tokens(std::string_view text);
// The tokens without repetitions, in first-occurrence order.
[[nodiscard]] std::vector<std::string> terms(std::string_view text);
// The search view of a card.
[[nodiscard]] Doc doc_of(const nlohmann::json& card);
// The weight of `term`: exact, else 0.6 of the weights of longer terms it prefixes (ASCII
// terms of 3 bytes or more), else 0.
[[nodiscard]] double term_weight(const Doc& doc, std::string_view term);
// 0 recommended, 1 candidate, 2 unproven or missing, 3 any other status.
[[nodiscard]] int evidence_rank(const nlohmann::json& card);

// Ranks the admitted cards for the query, best first; `half_terms` drops cards matching fewer
// than half of the query terms. `extra_docs` and `extra_length` count documents outside `cards`.
[[nodiscard]] std::vector<std::pair<double, nlohmann::json>> rank_among(
    std::vector<nlohmann::json> cards,
    std::string_view query,
    const Filter& filter,
    bool half_terms,
    double extra_docs,
    double extra_length);
// Ranks with the half rule, counts by kind, keeps the first `limit` cards.
[[nodiscard]] SearchHits search_among(std::vector<nlohmann::json> cards,
                                      std::string_view query,
                                      const Filter& filter,
                                      std::size_t limit,
                                      double extra_docs,
                                      double extra_length);
// search_among without priors.
[[nodiscard]] SearchHits search(std::vector<nlohmann::json> cards,
                                std::string_view query,
                                const Filter& filter,
                                std::size_t limit);

}  // namespace orrery_protocol::resource_catalog
