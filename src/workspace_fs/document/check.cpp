#include "workspace_fs/document/check.hpp"

#include <fstream>
#include <sstream>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/text.hpp"
#include "workspace_fs/document/relationships.hpp"
#include "workspace_fs/document/text.hpp"

namespace workspace_fs::document::check {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxPartIssues = 20;
constexpr std::size_t kTailLines = 4;
constexpr std::size_t kTailChars = 600;

const std::vector<std::string_view> kDocxTypes = {
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml",
    "application/vnd.ms-word.document.macroEnabled.main+xml",
    "application/vnd.ms-word.template.macroEnabledTemplate.main+xml",
};
const std::vector<std::string_view> kXlsxTypes = {
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
    "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
    "application/vnd.ms-excel.template.macroEnabled.main+xml",
};
const std::vector<std::string_view> kPptxTypes = {
    "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml",
    "application/vnd.openxmlformats-officedocument.presentationml.slideshow.main+xml",
    "application/vnd.openxmlformats-officedocument.presentationml.template.main+xml",
    "application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml",
    "application/vnd.ms-powerpoint.slideshow.macroEnabled.main+xml",
    "application/vnd.ms-powerpoint.template.macroEnabled.main+xml",
};

// Finds the main part through _rels/.rels, adding main_part_unreferenced when it is not named.
std::expected<std::string, DocumentError> main_part(const Zip& zip,
                                                    std::string_view format,
                                                    json& issues) {
  auto rels = relationships(zip, kRootRels, "");
  if (!rels) {
    return std::unexpected(std::move(rels.error()));
  }
  for (const Relationship& rel : *rels) {
    if (rel.kind == kOfficeDocumentKind) {
      return rel.target;
    }
  }
  const std::string expected(expected_main_part(format));
  const std::string message = zip.find(kRootRels) != nullptr
                                  ? fmt::format(kMsgNoOfficeRel, expected)
                                  : std::string(kMsgNoRootRels);
  issues.push_back(issue(kMainPartUnreferenced, kRootRels, message));
  return expected;
}

void check_types(const Zip& zip,
                 std::string_view format,
                 const std::string& main,
                 const ContentTypes& types,
                 json& issues) {
  const auto& accepted = accepted_types(format);
  if (const auto declared = types.of(main)) {
    if (std::find(accepted.begin(), accepted.end(), *declared) == accepted.end()) {
      issues.push_back(issue(kMainContentTypeWrong, main,
                             fmt::format(kMsgMainTypeWrong, main, *declared, accepted.front())));
    }
  } else {
    issues.push_back(
        issue(kContentTypeMissing, main, fmt::format(kMsgMainTypeMissing, main, accepted.front())));
  }
  std::size_t missing = 0;
  for (const Entry& e : zip.entries()) {
    if (e.name.ends_with('/') || e.name == kContentTypesPart || e.name == main ||
        types.of(e.name)) {
      continue;
    }
    if (++missing <= kMaxPartIssues) {
      issues.push_back(
          issue(kContentTypeMissing, e.name, fmt::format(kMsgPartTypeMissing, e.name)));
    }
  }
  if (missing > kMaxPartIssues) {
    issues.push_back(
        issue(kContentTypeMissing, "", fmt::format(kMsgMoreMissing, missing - kMaxPartIssues)));
  }
}

}  // namespace

std::string_view expected_main_part(std::string_view format) {
  if (format == "xlsx") {
    return "xl/workbook.xml";
  }
  if (format == "pptx") {
    return "ppt/presentation.xml";
  }
  return "word/document.xml";
}

const std::vector<std::string_view>& accepted_types(std::string_view format) {
  if (format == "xlsx") {
    return kXlsxTypes;
  }
  if (format == "pptx") {
    return kPptxTypes;
  }
  return kDocxTypes;
}

std::expected<void, DocumentError> ContentTypes::read(const Event& event) {
  if (event.kind != EventKind::Open) {
    return {};
  }
  const auto& attrs = *event.attributes;
  const auto type = attr(attrs, "ContentType", false);
  if (!type) {
    return {};
  }
  if (event.name == "Default") {
    if (const auto ext = attr(attrs, "Extension", false)) {
      defaults[base::ascii_lower(*ext)] = std::string(base::js::trim_unicode(*type));
    }
  } else if (event.name == "Override") {
    if (const auto name = attr(attrs, "PartName", false)) {
      overrides[base::ascii_lower(drop_leading_slashes(*name))] =
          std::string(base::js::trim_unicode(*type));
    }
  }
  return {};
}

std::optional<std::string> ContentTypes::of(std::string_view part) const {
  const std::string name = base::ascii_lower(part);
  if (const auto it = overrides.find(name); it != overrides.end()) {
    return it->second;
  }
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string::npos
                                    ? std::string_view(name)
                                    : std::string_view(name).substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) {
    return std::nullopt;
  }
  if (const auto it = defaults.find(std::string(last.substr(dot + 1))); it != defaults.end()) {
    return it->second;
  }
  return std::nullopt;
}

json issue(std::string_view code, std::string_view part, std::string_view message) {
  return json{{"code", code}, {"message", message}, {"part", part}};
}

std::expected<json, DocumentError> package(const Zip& zip, std::string_view format) {
  json issues = json::array();
  auto main = main_part(zip, format, issues);
  if (!main) {
    return std::unexpected(std::move(main.error()));
  }
  if (zip.find(*main) == nullptr) {
    issues.push_back(issue(kMainPartMissing, *main, fmt::format(kMsgMainMissing, *main)));
  }
  const Entry* types_entry = nullptr;
  for (const Entry& e : zip.entries()) {
    if (e.name == kContentTypesPart) {
      types_entry = &e;
      break;
    }
  }
  if (types_entry == nullptr) {
    issues.push_back(issue(kContentTypesMissing, kContentTypesPart, kMsgNoContentTypes));
  } else {
    auto bytes = zip.read(*types_entry, kPartLimit);
    if (!bytes) {
      return std::unexpected(std::move(bytes.error()));
    }
    ContentTypes types;
    auto walked = walk(*bytes, [&](const Event& e) { return types.read(e); });
    if (!walked) {
      return std::unexpected(std::move(walked.error()));
    }
    check_types(zip, format, *main, types, issues);
  }
  const bool valid = issues.empty();
  return json{{"issues", std::move(issues)}, {"main_part", *main}, {"valid", valid}};
}

std::string_view classify(bool exit_ok, const std::optional<std::string>& pdf) {
  if (!pdf || pdf->empty()) {
    return kStatusFailed;
  }
  if (!exit_ok) {
    return kStatusPartial;
  }
  return usable_pdf(*pdf) ? kStatusRendered : kStatusPartial;
}

bool usable_pdf(std::string_view pdf) {
  if (pdf.size() < 5 || !pdf.starts_with("%PDF-")) {
    return false;
  }
  const std::size_t end = pdf.find_last_not_of(" \t\n\f\r");
  const std::string_view kept = end == std::string_view::npos ? "" : pdf.substr(0, end + 1);
  return kept.size() >= 5 && kept.ends_with("%%EOF");
}

std::string tail(const std::filesystem::path& log) {
  std::ifstream in(log, std::ios::binary);
  if (!in) {
    return "";
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  if (!base::js::is_valid_utf8(text)) {
    return "";
  }
  std::vector<std::string_view> kept;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = base::js::trim_unicode(rest.substr(0, nl));
    if (!line.empty() && line.find("javaldx") == std::string_view::npos) {
      kept.push_back(line);
    }
    if (nl == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(nl + 1);
  }
  std::string joined;
  const std::size_t first = kept.size() > kTailLines ? kept.size() - kTailLines : 0;
  for (std::size_t i = first; i < kept.size(); ++i) {
    if (!joined.empty()) {
      joined += '\n';
    }
    joined += kept[i];
  }
  const std::size_t chars = char_count(joined);
  if (chars <= kTailChars) {
    return joined;
  }
  return joined.substr(prefix_bytes(joined, chars - kTailChars));
}

json verdict(const json& package_result, const json& renderer_result) {
  const auto valid = package_result.find("valid");
  if (valid == package_result.end() || *valid != true) {
    return false;
  }
  const auto found = renderer_result.find("status");
  const std::string status =
      found != renderer_result.end() && found->is_string() ? found->get<std::string>() : "";
  if (status == kStatusRendered) {
    return true;
  }
  if (status == kStatusFailed || status == kStatusPartial) {
    return false;
  }
  return nullptr;
}

}  // namespace workspace_fs::document::check
