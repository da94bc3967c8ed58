#pragma once
// The Dezi access admission routes: the owner lists the pending access requests and live grants
// ("/api/local/hand-access"), allows or denies one request (".../decision") and revokes one
// grant (".../revoke") over the hand-access store, one store call at a time per gateway.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "local_gateway/families.hpp"
#include "local_gateway/satellite/brain_hand/serve/outside.hpp"

namespace local_gateway::hand_admit {

inline constexpr std::string_view kActor = "local-panel";
inline constexpr std::string_view kDecisionRequired = "decision must be allow or deny";
inline constexpr std::string_view kNoPendingRequest =
    "no pending request with that id (no answer is a denial)";
inline constexpr std::string_view kNoLiveGrant = "no live grant with that id";
inline constexpr std::string_view kRequestIdLoneSurrogate = "a request id holding a lone surrogate";
inline constexpr std::string_view kGrantIdLoneSurrogate = "a grant id holding a lone surrogate";
inline constexpr std::string_view kHostCommandNotGrantable =
    "a host command cannot be granted; re-pair the Dezi for a scoped lease with a sandboxed "
    "executor";
inline constexpr std::string_view kHandExecNotGrantable = "HAND_EXEC_NOT_GRANTABLE";
inline constexpr std::string_view kHandAccessInvalid = "hand_access_invalid";
inline constexpr std::string_view kNotARealDirectory =
    "Dezi access directory must be a real directory";

// The route family. Internally locked (one store call at a time); shared by every request task.
class HandAccessAdmit final : public FamilyRoutes {
public:
  // `state_dir` is where the store lives, nothing when unknown.
  HandAccessAdmit(std::optional<std::filesystem::path> state_dir,
                  std::shared_ptr<satellite::brain_hand::serve::outside::OutsideStore> store);

  // FamilyRoutes
  [[nodiscard]] boost::asio::awaitable<http_server::Response> serve(FamilyRequest request) override;

private:
  [[nodiscard]] http_server::Response list(const FamilyRequest& request);
  [[nodiscard]] http_server::Response answer(const FamilyRequest& request);

  std::optional<std::filesystem::path> state_dir_;
  std::shared_ptr<satellite::brain_hand::serve::outside::OutsideStore> store_;
  std::mutex mutex_;  // held for the store work of one request
};

namespace access {

// The reason text of a store failure in unsupported answers.
[[nodiscard]] std::string reason(const satellite::brain_hand::serve::outside::OwnerFail& fail);
// The answer of a store failure of a decision or a revocation.
[[nodiscard]] http_server::Response thrown(
    const satellite::brain_hand::serve::outside::OwnerFail& fail);
// 400 {error: "Cannot read properties of null (reading '<name>')", code: null, servedBy}.
[[nodiscard]] http_server::Response type_error(std::string_view name);

}  // namespace access

}  // namespace local_gateway::hand_admit
