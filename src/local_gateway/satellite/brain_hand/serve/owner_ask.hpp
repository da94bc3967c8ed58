#pragma once
// Asking the device owner before a remote tool call that needs a capability the lease does not
// grant: the question's text and target, the waiting time, the dialog itself (one on screen at a
// time, process-wide) and the approvals the owner gave, which last for the life of the process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_gateway/platform/owner_dialog.hpp"
#include "local_gateway/satellite/brain_hand/serve/catalog.hpp"
#include "orrery_protocol/hand/permissions.hpp"

namespace local_gateway::satellite::brain_hand::serve::owner_ask {

inline constexpr std::string_view kTimeoutEnv = "ORRERY_HAND_ASK_TIMEOUT_S";
inline constexpr std::uint64_t kDefaultTimeoutS = 45;
inline constexpr std::uint64_t kMaxTimeoutS = 300;
inline constexpr std::string_view kTitle = "Orrery Dezi: allow this operation?";
inline constexpr std::string_view kClosingLine =
    "Allow it for this connection until the connection ends?";
inline constexpr std::size_t kRouteChars = 12;
inline constexpr std::size_t kTargetChars = 300;
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// The owner's answer.
enum class Answer : std::uint8_t { Allow, Deny, NoAnswer, Unavailable };
// The answer's name, as the log shows it.
[[nodiscard]] std::string_view answer_name(Answer answer);

// What the question is made of.
struct OwnerQuestion {
  std::string target;  // possibly empty
  std::string lease_id;
  std::string tool;
  std::vector<orrery_protocol::hand::Capability> capabilities;
};

// The phrase the question uses for a capability ("read files", ...).
[[nodiscard]] std::string_view phrase(orrery_protocol::hand::Capability capability);

// The dialog text.
[[nodiscard]] std::string message(const OwnerQuestion& question);

// The target text of call arguments (a generic JSON value), possibly empty.
[[nodiscard]] std::string target_of(const nlohmann::json& args);

// The waiting time in whole seconds (0 to 300) from `ORRERY_HAND_ASK_TIMEOUT_S`; 0 turns the
// dialog off.
[[nodiscard]] std::uint64_t timeout();
// The same for a raw setting (none: not set).
[[nodiscard]] std::uint64_t timeout_from(const std::optional<std::string>& raw);

// Shows the question with `dialog` and gives the answer; blocking. A dialog that throws
// answers Unavailable. Waits for the one-dialog permit first, without a time limit.
[[nodiscard]] Answer show(platform::OwnerDialog& dialog,
                          std::string_view text,
                          std::uint64_t wait_s);
// The same with this process's Linux dialog.
[[nodiscard]] Answer show(std::string_view text, std::uint64_t wait_s);

// Adds `capabilities` to the lease's approvals (each once, in order of first approval).
void approve(std::string_view lease_id,
             const std::vector<orrery_protocol::hand::Capability>& capabilities);
// A copy of the lease's approvals; empty when there are none.
[[nodiscard]] std::vector<orrery_protocol::hand::Capability> approved(std::string_view lease_id);

// The approvals table as the authority code reads it.
class ProcessApprovals final : public catalog::OwnerApprovals {
public:
  [[nodiscard]] std::vector<orrery_protocol::hand::Capability> approved(
      std::string_view lease_id) const override;
};

}  // namespace local_gateway::satellite::brain_hand::serve::owner_ask
