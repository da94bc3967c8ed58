#include "workflow_engine/dependency_join.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "workflow_protocol/codec/error.hpp"

namespace workflow_engine::dependency_join {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 3> kDeclaredMembers = {"dependencies", "success", "schema"};

const json* join_member(const json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// "$" followed by an ASCII letter or "_", then letters, digits or "_".
bool success_variable(std::string_view text) {
  if (text.size() < 2 || text[0] != '$') {
    return false;
  }
  const auto word = [](char c) { return base::is_ascii_alpha(c) || c == '_'; };
  if (!word(text[1])) {
    return false;
  }
  return std::all_of(text.begin() + 2, text.end(),
                     [&](char c) { return word(c) || base::is_ascii_digit(c); });
}

std::unexpected<std::string> refuse(std::string_view message) {
  return std::unexpected(std::string(message));
}

std::optional<Outcome> outcome_of(const Wave1DependencyJoin& join, const std::string& child) {
  const auto it = join.outcomes.find(child);
  return it == join.outcomes.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace

std::expected<Wave1DependencyJoin, std::string> normalize(const json& declared,
                                                          const json* children) {
  const json* schema = join_member(declared, "schema");
  const json* dependencies = join_member(declared, "dependencies");
  if (schema == nullptr || !schema->is_string() ||
      schema->get_ref<const std::string&>() != kSchema || dependencies == nullptr ||
      !dependencies->is_object()) {
    return refuse(refusal::kSchemaOrDependencies);
  }
  if (children == nullptr || !children->is_array() || children->empty()) {
    return refuse(refusal::kChildren);
  }
  std::vector<std::string> child_list;
  std::set<std::string> child_set;
  for (const json& child : *children) {
    if (!child.is_string() || !child_set.insert(child.get<std::string>()).second) {
      return refuse(refusal::kChildren);
    }
    child_list.push_back(child.get<std::string>());
  }
  for (const auto& [key, unused] : declared.items()) {
    if (std::ranges::find(kDeclaredMembers, key) == kDeclaredMembers.end()) {
      return refuse(refusal::kUnknownField);
    }
  }
  for (const auto& [key, unused] : dependencies->items()) {
    if (!child_set.contains(key)) {
      return refuse(refusal::kForeignDependencyHead);
    }
  }
  const json* success = join_member(declared, "success");
  if (success != nullptr) {
    if (!success->is_object()) {
      return refuse(refusal::kSuccess);
    }
    for (const auto& [key, unused] : success->items()) {
      if (!child_set.contains(key)) {
        return refuse(refusal::kForeignSuccessHead);
      }
    }
  }
  Wave1DependencyJoin join;
  for (const std::string& child : child_list) {
    const json* list = join_member(*dependencies, child);
    std::vector<std::string> heads;
    bool valid = list != nullptr && list->is_array();
    if (valid) {
      for (const json& dependency : *list) {
        if (!dependency.is_string()) {
          valid = false;
          break;
        }
        const std::string& name = dependency.get_ref<const std::string&>();
        if (!child_set.contains(name) || name == child ||
            std::ranges::find(heads, name) != heads.end()) {
          valid = false;
          break;
        }
        heads.push_back(name);
      }
    }
    if (!valid) {
      return std::unexpected(fmt::format(refusal::kDependenciesOf, child));
    }
    join.dependencies[child] = std::move(heads);
    if (const json* variable = success != nullptr ? join_member(*success, child) : nullptr) {
      if (!variable->is_string() || !success_variable(variable->get_ref<const std::string&>())) {
        return std::unexpected(fmt::format(refusal::kSuccessOf, child));
      }
      join.success[child] = variable->get<std::string>();
    }
  }
  // Passes over the children: each takes those whose dependencies are all done.
  std::set<std::string> done;
  while (done.size() < child_list.size()) {
    std::vector<std::string> taken;
    for (const std::string& child : child_list) {
      if (!done.contains(child) &&
          std::ranges::all_of(join.dependencies.at(child),
                              [&](const std::string& d) { return done.contains(d); })) {
        taken.push_back(child);
      }
    }
    if (taken.empty()) {
      return refuse(refusal::kCycle);
    }
    done.insert(taken.begin(), taken.end());
  }
  return join;
}

bool ready(const Wave1DependencyJoin& join, std::string_view child) {
  const auto it = join.dependencies.find(std::string(child));
  if (it == join.dependencies.end()) {
    return false;
  }
  return std::ranges::all_of(it->second, [&](const std::string& dependency) {
    return outcome_of(join, dependency) == Outcome::Succeeded;
  });
}

Outcome finished(const Wave1DependencyJoin& join,
                 std::string_view child,
                 const std::map<std::string, json>& variables) {
  const auto it = join.success.find(std::string(child));
  if (it == join.success.end()) {
    return Outcome::Succeeded;
  }
  const std::string name = it->second.substr(1);
  const auto value = variables.find(name);
  return value != variables.end() && value->second.is_boolean() && value->second.get<bool>()
             ? Outcome::Succeeded
             : Outcome::Failed;
}

std::vector<std::string> propagate_blocked(Wave1DependencyJoin& join,
                                           const std::vector<std::string>& children) {
  std::vector<std::string> marked;
  bool changed = true;
  while (changed) {
    changed = false;
    for (const std::string& child : children) {
      if (join.outcomes.contains(child) || join.admitted.contains(child)) {
        continue;
      }
      const auto deps = join.dependencies.find(child);
      if (deps == join.dependencies.end()) {
        continue;
      }
      const bool blocked = std::ranges::any_of(deps->second, [&](const std::string& d) {
        const auto o = outcome_of(join, d);
        return o == Outcome::Failed || o == Outcome::Blocked;
      });
      if (blocked) {
        join.outcomes[child] = Outcome::Blocked;
        marked.push_back(child);
        changed = true;
      }
    }
  }
  return marked;
}

std::optional<json> failure(const Wave1DependencyJoin& join,
                            const std::vector<std::string>& children,
                            const std::vector<json>& failures) {
  std::vector<std::string> unsuccessful;
  json blocked = json::array();
  for (const std::string& child : children) {
    const auto o = outcome_of(join, child);
    if (o == Outcome::Succeeded) {
      continue;
    }
    unsuccessful.push_back(child);
    if (o == Outcome::Blocked) {
      blocked.push_back(child);
    }
  }
  if (unsuccessful.empty()) {
    return std::nullopt;
  }
  return json{{"code", std::string(kFailedCode)},
              {"message", fmt::format(kFailedMessage, fmt::join(unsuccessful, ", "))},
              {"blocked", std::move(blocked)},
              {"failures", failures}};
}

}  // namespace workflow_engine::dependency_join

namespace workflow_protocol::codec {

namespace {

namespace dj = workflow_engine::dependency_join;
using nlohmann::json;

constexpr std::string_view kJoinExpected = "struct Wave1DependencyJoin";
constexpr std::array<std::string_view, 3> kOutcomeNames = {"succeeded", "failed", "blocked"};

// The persisted members as read, before their shapes are checked.
struct PersistedJoin {
  json dependencies;
  std::optional<json> success;
  std::optional<json> outcomes;
  std::optional<json> admitted;
};

bool string_array(const json& value) {
  return value.is_array() &&
         std::ranges::all_of(value, [](const json& e) { return e.is_string(); });
}

// The working form of the persisted members, or nothing when a shape is wrong.
std::optional<dj::Wave1DependencyJoin> from_persisted(const PersistedJoin& p) {
  dj::Wave1DependencyJoin out;
  if (!p.dependencies.is_object()) {
    return std::nullopt;
  }
  for (const auto& [child, list] : p.dependencies.items()) {
    if (!string_array(list)) {
      return std::nullopt;
    }
    out.dependencies[child] = list.get<std::vector<std::string>>();
  }
  if (p.success) {
    if (!p.success->is_object()) {
      return std::nullopt;
    }
    for (const auto& [child, variable] : p.success->items()) {
      if (!variable.is_string()) {
        return std::nullopt;
      }
      out.success[child] = variable.get<std::string>();
    }
  }
  if (p.outcomes) {
    if (!p.outcomes->is_object()) {
      return std::nullopt;
    }
    for (const auto& [child, outcome] : p.outcomes->items()) {
      const auto name = outcome.is_string()
                            ? std::ranges::find(kOutcomeNames, outcome.get<std::string>())
                            : kOutcomeNames.end();
      if (name == kOutcomeNames.end()) {
        return std::nullopt;
      }
      out.outcomes[child] = static_cast<dj::Outcome>(name - kOutcomeNames.begin());
    }
  }
  if (p.admitted) {
    if (!string_array(*p.admitted)) {
      return std::nullopt;
    }
    for (const json& child : *p.admitted) {
      out.admitted.insert(child.get<std::string>());
    }
  }
  return out;
}

}  // namespace

template <>
struct RecordTraits<PersistedJoin> {
  static const RecordOps& ops() {
    static constexpr FieldOps kFields[] = {
        field<&PersistedJoin::dependencies>("dependencies"),
        field<&PersistedJoin::success>("success"),
        field<&PersistedJoin::outcomes>("outcomes"),
        field<&PersistedJoin::admitted>("admitted"),
    };
    static const RecordOps kOps = record_ops("Wave1DependencyJoin", kFields);
    return kOps;
  }
};

std::span<const std::string_view> EnumTraits<dj::Outcome>::names() {
  return kOutcomeNames;
}

Status Codec<dj::Wave1DependencyJoin>::read(Source& in, dj::Wave1DependencyJoin& out) {
  PersistedJoin persisted;
  if (auto s = Codec<PersistedJoin>::read(in, persisted); !s) {
    return s;
  }
  auto join = from_persisted(persisted);
  if (!join) {
    return std::unexpected(in.place(invalid_value("a malformed dependency join", kJoinExpected)));
  }
  out = std::move(*join);
  return {};
}

void Codec<dj::Wave1DependencyJoin>::write(JsonOut& out, const dj::Wave1DependencyJoin& value) {
  out.begin_object();
  out.key("dependencies");
  out.begin_object();
  for (const auto& [child, list] : value.dependencies) {
    out.key(child);
    Codec<std::vector<std::string>>::write(out, list);
  }
  out.end_object();
  if (!value.success.empty()) {
    out.key("success");
    out.begin_object();
    for (const auto& [child, variable] : value.success) {
      out.key(child);
      out.string(variable);
    }
    out.end_object();
  }
  out.key("outcomes");
  out.begin_object();
  for (const auto& [child, outcome] : value.outcomes) {
    out.key(child);
    out.string(kOutcomeNames[static_cast<std::size_t>(outcome)]);
  }
  out.end_object();
  out.key("admitted");
  out.begin_array();
  for (const std::string& child : value.admitted) {
    out.string(child);
  }
  out.end_array();
  out.end_object();
}

}  // namespace workflow_protocol::codec
