#pragma once
// Checks on the model id that an outside agent program or model API reports it ran: the id
// must be well formed and must not look like a credential or a home-directory path before it is
// compared, recorded or handed in.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orrery_protocol::receipt::reported {

// Longest acceptable model id, in UTF-16 code units.
inline constexpr std::size_t kMaxModelIdUnits = 128;

inline constexpr std::string_view kProblemEmpty = "empty";
inline constexpr std::string_view kProblemCredentialShaped = "credential-shaped";
inline constexpr std::string_view kProblemInvisible =
    "contains terminal control or invisible characters";
inline constexpr std::string_view kProblemGrammar =
    "contains characters outside the model-id grammar";

inline constexpr std::string_view kRelationColonAffix = "colon-affix";
inline constexpr std::string_view kRelationColonBearing = "colon-bearing";
inline constexpr std::string_view kRelationOther = "other";

// What may be said about a reported id that differs from the requested one, without the id.
struct MismatchFacts {
  std::string requested;
  std::size_t reported_length = 0;
  std::size_t reported_colon_count = 0;
  std::string relation;

  // JSON object {requested, reportedLength, reportedColonCount, relation} (keys sorted).
  [[nodiscard]] nlohmann::json to_value() const;
};

// Why the id must not be trusted, or nothing when it is an acceptable model id.
[[nodiscard]] std::optional<std::string> reported_model_id_problem(std::string_view id);

// True when `reported` has no problem and equals `requested` (non-empty) or one of the accepted
// ids that itself has no problem.
[[nodiscard]] bool reported_model_is_requested(std::string_view reported,
                                               std::string_view requested,
                                               std::span<const std::string> accepted);

// Length, colon count and relation of `reported` against `requested`.
[[nodiscard]] MismatchFacts reported_model_mismatch_facts(std::string_view reported,
                                                          std::string_view requested);

// Number of consecutive ASCII letters, digits, "_" or "-" in `text` from byte `index`.
[[nodiscard]] std::size_t run(std::string_view text, std::size_t index);

}  // namespace orrery_protocol::receipt::reported
