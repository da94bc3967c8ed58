#include "workspace_fs/document/read.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "workspace_fs/document/docx.hpp"
#include "workspace_fs/document/pptx.hpp"
#include "workspace_fs/document/text.hpp"
#include "workspace_fs/document/window.hpp"
#include "workspace_fs/document/xlsx.hpp"
#include "workspace_fs/document/zip.hpp"
#include "workspace_fs/source_read.hpp"

namespace workspace_fs::document {

namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxUnits = 2'000;
constexpr std::uint64_t kMaxChars = 1'000'000;
constexpr std::uint64_t kMaxBytes = 67'108'864;
constexpr std::string_view kCompoundSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

using Result = std::expected<void, DocumentError>;

bool valid_options(const DocumentOptions& o) {
  const bool action = o.action == kActionMetadata || o.action == kActionText ||
                      o.action == kActionEntries || o.action == kActionVerify;
  return action && o.part >= 1 && o.start >= 1 && o.max_units >= 1 && o.max_units <= kMaxUnits &&
         o.max_chars >= 1 && o.max_chars <= kMaxChars && o.max_bytes >= 1 &&
         o.max_bytes <= kMaxBytes;
}

std::string_view format_of(const Zip& zip) {
  if (zip.find(kDocumentPart) != nullptr) {
    return "docx";
  }
  if (zip.find(kWorkbookPart) != nullptr) {
    return "xlsx";
  }
  if (zip.find(kPresentationPart) != nullptr) {
    return "pptx";
  }
  return "zip";
}

json media(const Zip& zip, std::string_view format) {
  const std::string folder = format == "docx"   ? "word/media/"
                             : format == "xlsx" ? "xl/media/"
                                                : "ppt/media/";
  std::uint64_t count = 0;
  json items = json::array();
  for (const Entry& e : zip.entries()) {
    if (e.name.starts_with(folder) && !e.name.ends_with('/')) {
      if (++count <= kMediaItems) {
        items.push_back({{"bytes", e.bytes}, {"name", e.name}});
      }
    }
  }
  return json{{"count", count}, {"items", std::move(items)}};
}

Result metadata(const Zip& zip, std::string_view format, json& out) {
  if (format == "docx") {
    Window counting(1, 1, 1, false);
    if (auto r = docx_units(zip, counting); !r) {
      return r;
    }
    out["units"] = counting.total();
    out["unit"] = kUnitDocx;
  } else if (format == "xlsx") {
    auto wb = Workbook::open(zip);
    if (!wb) {
      return std::unexpected(std::move(wb.error()));
    }
    out["sheets"] = sheet_listing(zip, *wb);
    out["unit"] = kUnitRow;
  } else {
    auto parts = slide_parts(zip);
    if (!parts) {
      return std::unexpected(std::move(parts.error()));
    }
    out["slides"] = parts->size();
    out["unit"] = kUnitSlide;
  }
  out["media"] = media(zip, format);
  return {};
}

Result workbook_text(const Zip& zip, const DocumentOptions& o, json& out) {
  auto wb = Workbook::open(zip);
  if (!wb) {
    return std::unexpected(std::move(wb.error()));
  }
  std::optional<std::size_t> chosen;
  if (o.sheet) {
    for (std::size_t i = 0; i < wb->sheets.size() && !chosen; ++i) {
      if (wb->sheets[i].first == *o.sheet) {
        chosen = i;
      }
    }
  } else if (o.part <= wb->sheets.size()) {
    chosen = static_cast<std::size_t>(o.part - 1);
  }
  if (!chosen) {
    return std::unexpected(
        make_document_error(DocumentErrorCode::PartOutOfRange, std::string(kNoSuchSheet)));
  }
  out["sheet"] = {{"name", wb->sheets[*chosen].first}, {"part", *chosen + 1}};
  out["unit"] = kUnitRow;
  Window window(o.start, o.max_units, o.max_chars);
  if (auto r = wb->rows(zip, wb->sheets[*chosen].second, window); !r) {
    return r;
  }
  return window.finish(out, "rows");
}

Result text(const Zip& zip, std::string_view format, const DocumentOptions& o, json& out) {
  if (format == "zip") {
    return std::unexpected(
        make_document_error(DocumentErrorCode::UnsupportedFormat, std::string(kTextZip)));
  }
  if (format == "xlsx") {
    return workbook_text(zip, o, out);
  }
  Window window(o.start, o.max_units, o.max_chars);
  if (format == "docx") {
    if (auto r = docx_units(zip, window); !r) {
      return r;
    }
    out["unit"] = kUnitDocx;
    return window.finish(out, "units");
  }
  auto parts = slide_parts(zip);
  if (!parts) {
    return std::unexpected(std::move(parts.error()));
  }
  // Every slide is read whole, so a damaged slide fails the read even past a full page.
  for (const std::string& part : *parts) {
    auto s = slide(zip, part);
    if (!s) {
      return std::unexpected(std::move(s.error()));
    }
    place_slide(window, *s);
  }
  out["unit"] = kUnitSlide;
  return window.finish(out, "slides");
}

Result entries(const Zip& zip, const DocumentOptions& o, json& out) {
  Window window(o.start, o.max_units, o.max_chars);
  for (const Entry& e : zip.entries()) {
    window.push(char_count(e.name), [&e](std::uint64_t at, std::uint64_t) {
      return json{{"at", at},
                  {"bytes", e.bytes},
                  {"compressed_bytes", e.compressed_bytes},
                  {"name", e.name}};
    });
  }
  return window.finish(out, "entries");
}

}  // namespace

std::expected<json, DocumentError> read_document(const WorkspaceFs& fs,
                                                 std::string_view path,
                                                 const DocumentOptions& options,
                                                 const check::RenderSettings& render) {
  if (!valid_options(options)) {
    return std::unexpected(
        make_document_error(DocumentErrorCode::ArgsInvalid, std::string(kArgsInvalid)));
  }
  auto file = read_capped(fs, path, options.max_bytes);
  if (!file) {
    return std::unexpected(from_fs_error(file.error()));
  }
  const std::string& bytes = file->bytes;
  if (file->over) {
    return std::unexpected(make_document_error(DocumentErrorCode::TooLarge,
                                               fmt::format(kInputTooLarge, options.max_bytes)));
  }
  if (bytes.starts_with(kCompoundSignature)) {
    return std::unexpected(
        make_document_error(DocumentErrorCode::UnsupportedFormat, std::string(kLegacyOffice)));
  }
  if (!bytes.starts_with("PK")) {
    return std::unexpected(invalid(std::string(kNotZip)));
  }
  const std::string source = source_content_id(bytes);
  if (options.expected_source && *options.expected_source != source) {
    return std::unexpected(
        make_document_error(DocumentErrorCode::ContentChanged, std::string(kSourceChanged)));
  }
  auto zip = Zip::open(bytes);
  if (!zip) {
    return std::unexpected(std::move(zip.error()));
  }
  const std::string_view format = format_of(*zip);
  json out = {{"format", format},
              {"path", path},
              {"source_bytes", bytes.size()},
              {"source_content_id", source}};
  const bool office = format != "zip";
  const std::string& action = options.action;
  if (office && (action == kActionMetadata || action == kActionVerify)) {
    auto pkg = check::package(*zip, format);
    if (!pkg) {
      return std::unexpected(std::move(pkg.error()));
    }
    out["package"] = std::move(*pkg);
  }
  Result done;
  if (action == kActionMetadata) {
    if (office) {
      done = metadata(*zip, format, out);
    } else {
      out["entries"] = zip->entries().size();
    }
  } else if (action == kActionVerify) {
    if (!office) {
      return std::unexpected(
          make_document_error(DocumentErrorCode::UnsupportedFormat, std::string(kVerifyZip)));
    }
    json renderer = check::render(bytes, format, render);
    out["ok"] = check::verdict(out["package"], renderer);
    out["renderer"] = std::move(renderer);
  } else if (action == kActionText) {
    done = text(*zip, format, options, out);
  } else {
    done = entries(*zip, options, out);
  }
  if (!done) {
    return std::unexpected(std::move(done.error()));
  }
  return out;
}

}  // namespace workspace_fs::document
