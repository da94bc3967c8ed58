#include "orrery_protocol/hand/permissions.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace orrery_protocol::hand {
namespace {

namespace fs = std::filesystem;

std::unexpected<PermissionError> refuse(PermissionErrorCode code, std::string_view message) {
  return std::unexpected(PermissionError{code, std::string(message)});
}

bool has_parent_step(const fs::path& p) {
  for (const auto& part : p) {
    if (part == "..") {
      return true;
    }
  }
  return false;
}

// Component-wise prefix test.
bool covers(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto c = p.begin();
  for (; r != root.end(); ++r, ++c) {
    if (r->empty()) {
      continue;
    }
    if (c == p.end() || *r != *c) {
      return false;
    }
  }
  return true;
}

Policy strictest(Policy a, Policy b) {
  return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

}  // namespace

std::string_view code_text(PermissionErrorCode code) {
  switch (code) {
    case PermissionErrorCode::ArgsInvalid:
      return "args_invalid";
    case PermissionErrorCode::PathEscape:
      return "path_escape";
    case PermissionErrorCode::PathUnavailable:
      return "path_unavailable";
    case PermissionErrorCode::AuthorizationRequired:
      return "authorization_required";
    case PermissionErrorCode::PermissionDenied:
      break;
  }
  return "permission_denied";
}

std::expected<fs::path, PermissionError> canonical_target(const fs::path& path) {
  if (has_parent_step(path)) {
    return refuse(PermissionErrorCode::PathEscape, kParentTraversal);
  }
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (real) {
    return fs::path(real.get());
  }
  const int err = errno;
  if (err == ENOENT) {
    const fs::path normal = path.lexically_normal();
    fs::path trimmed = normal;
    if (trimmed.has_filename() == false && trimmed.has_parent_path()) {
      trimmed = trimmed.parent_path();
    }
    if (!trimmed.has_parent_path() || trimmed.parent_path() == trimmed) {
      return refuse(PermissionErrorCode::ArgsInvalid, "path has no parent");
    }
    if (!trimmed.has_filename()) {
      return refuse(PermissionErrorCode::ArgsInvalid, "invalid path");
    }
    auto parent = canonical_target(trimmed.parent_path());
    if (!parent) {
      return parent;
    }
    return *parent / trimmed.filename();
  }
  char buf[256];
  return refuse(PermissionErrorCode::PathUnavailable, ::strerror_r(err, buf, sizeof buf));
}

std::expected<fs::path, PermissionError> resolve_file_resource(const fs::path& root,
                                                               std::string_view requested,
                                                               bool follow) {
  const fs::path joined = root / fs::path(std::string(requested));
  if (follow) {
    return canonical_target(joined);
  }
  if (has_parent_step(joined)) {
    return refuse(PermissionErrorCode::PathEscape, kParentTraversal);
  }
  fs::path rebuilt;
  for (const auto& part : joined) {
    if (part.empty() || part == ".") {
      continue;
    }
    rebuilt /= part;
  }
  if (rebuilt.has_parent_path() && rebuilt.has_filename() && rebuilt.parent_path() != rebuilt) {
    auto parent = canonical_target(rebuilt.parent_path());
    if (!parent) {
      return parent;
    }
    return *parent / rebuilt.filename();
  }
  return canonical_target(rebuilt);
}

Policy Permissions::policy(Capability capability, const std::optional<fs::path>& path) const {
  std::optional<Policy> result;
  for (const auto& g : grants) {
    if (g.capability != capability) {
      continue;
    }
    bool covering = !path.has_value();
    if (path) {
      if (g.roots.empty()) {
        covering = g.policy == Policy::Deny;
      }
      for (const auto& root : g.roots) {
        if (covering || root.empty() || root.front() != '/') {
          continue;
        }
        auto resolved = canonical_target(root);
        covering = resolved && covers(*resolved, *path);
      }
    }
    if (covering) {
      result = result ? strictest(*result, g.policy) : g.policy;
    }
  }
  return result.value_or(Policy::Deny);
}

std::expected<fs::path, PermissionError> Authority::authorize_file_resource(
    Capability capability,
    const fs::path& root,
    std::string_view requested,
    bool follow_final) const {
  auto resolved = resolve_file_resource(root, requested, follow_final);
  if (!resolved) {
    return resolved;
  }
  Policy p = strictest(device.policy(capability, *resolved), binding.policy(capability, *resolved));
  if (task) {
    p = strictest(p, task->policy(capability, *resolved));
  }
  if (p == Policy::Deny) {
    return refuse(PermissionErrorCode::PermissionDenied, kFileOutsideGrant);
  }
  if (p == Policy::Ask) {
    return refuse(PermissionErrorCode::AuthorizationRequired, kFileNeedsApproval);
  }
  return resolved;
}

Authority HandPermissions::authority(std::optional<std::string_view> key) const {
  Authority a;
  a.device = device;
  if (key) {
    const auto it = bindings.find(std::string(*key));
    if (it != bindings.end()) {
      a.binding = it->second;
    }
  } else {
    a.binding = local;
  }
  return a;
}

}  // namespace orrery_protocol::hand
