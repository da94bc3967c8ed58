#include "workflow_engine/js_scope_contract.hpp"

#include <fmt/format.h>

namespace workflow_engine::js_scope_contract {

std::string_view JsScopeError::code() const {
  switch (kind) {
    case Kind::SourceLimitExceeded:
      return kSourceLimitExceeded;
    case Kind::AstLimitExceeded:
      return kAstLimitExceeded;
    case Kind::ForbiddenCapability:
      return kForbiddenCapability;
    case Kind::SyntaxError:
      return kSyntaxError;
    case Kind::BudgetExhausted:
      return kBudgetExhausted;
    case Kind::RuntimeError:
      return kRuntimeError;
    case Kind::ResultLimitExceeded:
      return kResultLimitExceeded;
    case Kind::NonPersistableResult:
      return kNonPersistableResult;
    case Kind::InPlaceWriteNotKept:
      return kInPlaceWriteNotKept;
    case Kind::FeatureDisabled:
    case Kind::Unavailable:
      return kUnavailable;
  }
  return kUnavailable;
}

std::string JsScopeError::display() const {
  switch (kind) {
    case Kind::SourceLimitExceeded:
      return fmt::format(text::kSourceLimitExceeded, limit);
    case Kind::AstLimitExceeded:
      return fmt::format(text::kAstLimitExceeded, limit);
    case Kind::ForbiddenCapability:
      return fmt::format(text::kForbiddenCapability, detail);
    case Kind::SyntaxError:
      return fmt::format(text::kSyntaxError, detail);
    case Kind::BudgetExhausted:
      return std::string(text::kBudgetExhausted);
    case Kind::RuntimeError:
      return fmt::format(text::kRuntimeError, detail);
    case Kind::ResultLimitExceeded:
      return std::string(text::kResultLimitExceeded);
    case Kind::NonPersistableResult:
      return fmt::format(text::kNonPersistableResult, detail);
    case Kind::InPlaceWriteNotKept:
      return fmt::format(text::kInPlaceWriteNotKept, detail);
    case Kind::FeatureDisabled:
      return std::string(text::kFeatureDisabled);
    case Kind::Unavailable:
      return fmt::format(text::kUnavailable, detail);
  }
  return std::string(text::kFeatureDisabled);
}

}  // namespace workflow_engine::js_scope_contract
