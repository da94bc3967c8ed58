#include "workspace_fs/document/relationships.hpp"

#include "workspace_fs/document/xml.hpp"

namespace workspace_fs::document {

std::string resolve_target(std::string_view base, std::string_view target) {
  std::string joined;
  if (target.starts_with('/')) {
    joined = target;
  } else {
    joined.append(base).append("/").append(target);
  }
  std::vector<std::string_view> kept;
  std::string_view rest = joined;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (seg == "..") {
      if (!kept.empty()) {
        kept.pop_back();
      }
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (const std::string_view seg : kept) {
    if (!out.empty()) {
      out += '/';
    }
    out.append(seg);
  }
  return out;
}

std::expected<std::vector<Relationship>, DocumentError> relationships(const Zip& zip,
                                                                      std::string_view rels_part,
                                                                      std::string_view base) {
  std::vector<Relationship> out;
  const Entry* entry = zip.find(rels_part);
  if (entry == nullptr) {
    return out;
  }
  auto bytes = zip.read(*entry, kPartLimit);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  auto walked = walk(*bytes, [&](const Event& e) -> std::expected<void, DocumentError> {
    if (e.kind != EventKind::Open || e.name != "Relationship") {
      return {};
    }
    const auto& attrs = *e.attributes;
    if (attr(attrs, "TargetMode", false) == "External") {
      return {};
    }
    const auto id = attr(attrs, "Id", false);
    const auto target = attr(attrs, "Target", false);
    if (!id || !target) {
      return {};
    }
    const std::string_view type = attr(attrs, "Type", false).value_or("");
    const std::size_t slash = type.rfind('/');
    out.push_back(
        Relationship{std::string(*id), resolve_target(base, *target),
                     std::string(slash == std::string_view::npos ? type : type.substr(slash + 1))});
    return {};
  });
  if (!walked) {
    return std::unexpected(std::move(walked.error()));
  }
  return out;
}

}  // namespace workspace_fs::document
