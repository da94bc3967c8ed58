#pragma once
// The Office check: a static look at a package's wiring (content types, the main-part
// relationship) and a render of the file to PDF by LibreOffice, judged together.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "workspace_fs/document/error.hpp"
#include "workspace_fs/document/xml.hpp"
#include "workspace_fs/document/zip.hpp"

namespace process_exec {
class CommandSession;
}

namespace workspace_fs::document::check {

inline constexpr std::string_view kContentTypesPart = "[Content_Types].xml";
inline constexpr std::string_view kRootRels = "_rels/.rels";
inline constexpr std::string_view kOfficeDocumentKind = "officeDocument";

// Issue codes.
inline constexpr std::string_view kMainPartUnreferenced = "main_part_unreferenced";
inline constexpr std::string_view kMainPartMissing = "main_part_missing";
inline constexpr std::string_view kContentTypesMissing = "content_types_missing";
inline constexpr std::string_view kMainContentTypeWrong = "main_content_type_wrong";
inline constexpr std::string_view kContentTypeMissing = "content_type_missing";

// Issue messages ({} are filled in order).
inline constexpr std::string_view kMsgNoOfficeRel =
    "_rels/.rels has no officeDocument relationship; it should point at {}";
inline constexpr std::string_view kMsgNoRootRels =
    "the package has no _rels/.rels, so no application can find the main part";
inline constexpr std::string_view kMsgMainMissing =
    "_rels/.rels points at {}, which is not in the package";
inline constexpr std::string_view kMsgNoContentTypes = "the package has no [Content_Types].xml";
inline constexpr std::string_view kMsgMainTypeWrong =
    "[Content_Types].xml declares {} as {}; applications load this format only when it is {}";
inline constexpr std::string_view kMsgMainTypeMissing =
    "[Content_Types].xml declares no content type for {}; it should be {}";
inline constexpr std::string_view kMsgPartTypeMissing =
    "[Content_Types].xml declares no content type for {} (no Override and no Default for its "
    "extension)";
inline constexpr std::string_view kMsgMoreMissing = "{} more parts have no content type";

// Renderer result texts.
inline constexpr std::string_view kRendererName = "libreoffice";
inline constexpr std::string_view kStatusRendered = "rendered";
inline constexpr std::string_view kStatusPartial = "partial";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusTimeout = "timeout";
inline constexpr std::string_view kStatusUnavailable = "unavailable";
inline constexpr std::string_view kNotInstalled =
    "LibreOffice (soffice) is not installed on this computer";
inline constexpr std::string_view kCouldNotRun = "could not run LibreOffice: {}";
inline constexpr std::string_view kMacProgram =
    "/Applications/LibreOffice.app/Contents/MacOS/soffice";

// The main part a format is expected to have ("word/document.xml" for "docx", ...).
[[nodiscard]] std::string_view expected_main_part(std::string_view format);

// The accepted main-part content types of a format, the one named in messages first.
[[nodiscard]] const std::vector<std::string_view>& accepted_types(std::string_view format);

// The content type table of one package.
struct ContentTypes {
  // Extension (ASCII-lowercased) to trimmed content type.
  std::map<std::string, std::string> defaults;
  // Part name (ASCII-lowercased, no leading '/') to trimmed content type.
  std::map<std::string, std::string> overrides;

  // Walk handler filling the table from the open events of [Content_Types].xml.
  [[nodiscard]] std::expected<void, DocumentError> read(const Event& event);
  // Content type of `part`: its override, else the default of its extension, else nothing.
  [[nodiscard]] std::optional<std::string> of(std::string_view part) const;
};

// An issue object {code, message, part}.
[[nodiscard]] nlohmann::json issue(std::string_view code,
                                   std::string_view part,
                                   std::string_view message);

// The package check of an opened package of `format`: {issues, main_part, valid}. Errors: a
// malformed _rels/.rels and an unreadable [Content_Types].xml (Zip::read and walk errors).
[[nodiscard]] std::expected<nlohmann::json, DocumentError> package(const Zip& zip,
                                                                   std::string_view format);

// Status of a finished run from whether it exited with 0 and the PDF it left (if any).
[[nodiscard]] std::string_view classify(bool exit_ok, const std::optional<std::string>& pdf);

// Whether `pdf` starts with "%PDF-" and ends (trailing white space aside) with "%%EOF".
[[nodiscard]] bool usable_pdf(std::string_view pdf);

// The last 4 meaningful lines of a log file (trimmed, non-empty, no "javaldx"), at most the
// last 600 characters; an unreadable or non-UTF-8 file counts as empty.
[[nodiscard]] std::string tail(const std::filesystem::path& log);

// Where and how long the render check looks for and runs LibreOffice.
struct RenderSettings {
  // The program search path; absent: the PATH of this process.
  std::optional<std::string> search_path;
  // Tried after every folder of the search path.
  std::filesystem::path fallback_program{kMacProgram};
  // A run still going after this long is stopped.
  std::chrono::milliseconds time_limit{std::chrono::seconds(120)};
  // How often the run is looked at.
  std::chrono::milliseconds poll{100};
};

// The first regular file (links followed) named soffice, then libreoffice, in each folder of
// `search_path` in order (empty entries skipped), else `fallback` when it is a regular file.
[[nodiscard]] std::optional<std::filesystem::path> find_program(
    const std::optional<std::string>& search_path, const std::filesystem::path& fallback);

// A folder path as a file: URL with '\' as '/', and ' ', '#', '%' escaped.
[[nodiscard]] std::string profile_url(const std::filesystem::path& folder);

// Converts `bytes` (a file of `format`) to PDF with LibreOffice in a private temporary folder
// that is removed afterwards, and reports {renderer, program, status, exit_code, pdf_bytes,
// pdf_complete, detail, elapsed_ms}. Never fails: every problem becomes a status. Blocks the
// calling thread for the run (at most a little over the time limit).
[[nodiscard]] nlohmann::json render(std::string_view bytes,
                                    std::string_view format,
                                    const RenderSettings& settings = {});

// Kills the whole process group of a running check and lets the session reap it.
void stop_tree(const process_exec::CommandSession& session);

// The overall answer: false when the package is not valid, else by the renderer status:
// true (rendered), false (failed, partial) or null (anything else).
[[nodiscard]] nlohmann::json verdict(const nlohmann::json& package_result,
                                     const nlohmann::json& renderer_result);

}  // namespace workspace_fs::document::check
