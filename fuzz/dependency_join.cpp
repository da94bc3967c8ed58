// Fuzz harness of dependency joins. Input: one byte choosing the form, then a JSON text: with an
// even byte the persisted join the evaluator keeps in its state, with an odd byte a declared join
// {"join": ..., "children": ...}. Properties: reading ends without a crash; a persisted join that
// reads writes back to a text that reads to the same join and writes byte for byte the same; a
// declared join that normalizes has one dependency list per child, only children as
// dependencies, and completes: starting every ready child until none is left succeeds every
// child, with no failure and nothing blocked.

#include "workflow_engine/dependency_join.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/support.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace {

namespace codec = workflow_protocol::codec;
namespace dj = workflow_engine::dependency_join;
using nlohmann::json;

void persisted(std::string_view text) {
  const auto join = codec::read_text<dj::Wave1DependencyJoin>(text);
  if (!join) {
    return;
  }
  const std::string written = codec::write_text(*join);
  const auto again = codec::read_text<dj::Wave1DependencyJoin>(written);
  fuzz::require(again.has_value(), "a written join reads back");
  fuzz::require(*again == *join, "a written join reads back unchanged");
  fuzz::require(codec::write_text(*again) == written, "a join writes byte for byte the same");
}

void declared(std::string_view text) {
  const auto value = codec::read_text<json>(text);
  if (!value || !value->is_object()) {
    return;
  }
  const auto join_it = value->find("join");
  const auto children_it = value->find("children");
  const json declared_join = join_it == value->end() ? json() : *join_it;
  const json* children = children_it == value->end() ? nullptr : &*children_it;
  auto join = dj::normalize(declared_join, children);
  if (!join) {
    fuzz::require(!join.error().empty(), "a refusal has a message");
    return;
  }
  std::vector<std::string> order = children->get<std::vector<std::string>>();
  fuzz::require(join->dependencies.size() == order.size(), "one dependency list per child");
  for (const auto& [child, deps] : join->dependencies) {
    for (const std::string& d : deps) {
      fuzz::require(join->dependencies.contains(d) && d != child,
                    "dependencies are other children");
    }
  }
  // Start and finish every ready child until none is left: an acyclic join completes.
  bool progressed = true;
  while (progressed) {
    progressed = false;
    for (const std::string& child : order) {
      if (join->admitted.contains(child) || !dj::ready(*join, child)) {
        continue;
      }
      join->admitted.insert(child);
      std::map<std::string, json> variables;
      if (const auto s = join->success.find(child); s != join->success.end()) {
        variables[s->second.substr(1)] = true;
      }
      join->outcomes[child] = dj::finished(*join, child, variables);
      progressed = true;
    }
  }
  fuzz::require(dj::propagate_blocked(*join, order).empty(), "nothing is blocked");
  fuzz::require(!dj::failure(*join, order, {}).has_value(), "every child succeeded");
  persisted(codec::write_text(*join));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  const bool declared_form = (in.byte() & 1) != 0;
  const std::string_view text = in.rest();
  if (declared_form) {
    declared(text);
  } else {
    persisted(text);
  }
  return 0;
}
