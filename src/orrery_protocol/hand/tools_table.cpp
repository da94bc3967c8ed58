// The Dezi tool table: every tool a Dezi offers, its capabilities, file operation, offers,
// declared arguments and the texts shown to the Derod. Rows are in offer order.
// Every consumer reads this one table; rows are never changed at run time.

#include <array>

#include "orrery_protocol/hand/tools.hpp"

namespace orrery_protocol::hand {
namespace {

using C = Capability;
using K = ArgKind;
using sv = std::string_view;

// list_dir
constexpr std::array<C, 1> kListDirCaps = {C::FileRead};
constexpr std::array<sv, 1> kListDir_dirs_onlyAliases = {"dirsOnly"};
constexpr std::array<sv, 1> kListDir_limitAliases = {"maxEntries"};
constexpr std::array<HandToolArg, 6> kListDirArgs = {{
    {.kind = K::String, .name = "path"},
    {.minimum = 1.0, .maximum = 2.0, .kind = K::Integer, .name = "depth"},
    {.kind = K::Boolean, .name = "dirs_only", .aliases = kListDir_dirs_onlyAliases},
    {.minimum = 1.0,
     .maximum = 500.0,
     .kind = K::Integer,
     .name = "limit",
     .aliases = kListDir_limitAliases},
    {.kind = K::String, .name = "cursor"},
    {.kind = K::Boolean, .name = "recursive", .hidden = true, .refuse_true = true},
}};
constexpr std::array<sv, 1> kListDirRuntimeProps = {"path"};
constexpr std::array<sv, 0> kListDirRuntimeRequired = {};

// read_file
constexpr std::array<C, 1> kReadFileCaps = {C::FileRead};
constexpr std::array<HandToolArg, 7> kReadFileArgs = {{
    {.kind = K::String, .name = "path"},
    {.max_items = 8, .kind = K::StringArray, .name = "paths"},
    {.minimum = 1.0, .kind = K::Integer, .name = "offset"},
    {.minimum = 1.0, .kind = K::Integer, .name = "limit"},
    {.minimum = 0.0, .kind = K::Integer, .name = "byteOffset"},
    {.minimum = 1.0, .kind = K::Integer, .name = "byteLimit"},
    {.minimum = 1.0, .kind = K::Integer, .name = "maxChars", .hidden = true},
}};
constexpr std::array<sv, 2> kReadFileRuntimeProps = {"path", "maxChars"};
constexpr std::array<sv, 1> kReadFileRuntimeRequired = {"path"};

// write_file
constexpr std::array<C, 1> kWriteFileCaps = {C::FileWrite};
constexpr std::array<sv, 2> kWriteFile_newlineValues = {"lf", "crlf"};
constexpr std::array<HandToolArg, 6> kWriteFileArgs = {{
    {.kind = K::String, .name = "path"},
    {.kind = K::String, .name = "content"},
    {.max_items = 8, .kind = K::FileArray, .name = "files"},
    {.kind = K::String, .name = "expectedSha256"},
    {.kind = K::Enum, .values = kWriteFile_newlineValues, .name = "newline"},
    {.kind = K::Boolean, .name = "bom"},
}};
constexpr std::array<sv, 2> kWriteFileRuntimeProps = {"path", "content"};
constexpr std::array<sv, 2> kWriteFileRuntimeRequired = {"path", "content"};

// exec
constexpr std::array<C, 1> kExecCaps = {C::ProcessExecute};
constexpr std::array<sv, 5> kExec_shellValues = {"auto", "none", "sh", "cmd", "powershell"};
constexpr std::array<sv, 4> kExec_encodingValues = {"utf8", "utf16le", "latin1", "base64"};
constexpr std::array<HandToolArg, 12> kExecArgs = {{
    {.kind = K::String, .name = "command", .required = true},
    {.min_items = 0, .kind = K::StringArray, .name = "args"},
    {.kind = K::String, .name = "cwd"},
    {.kind = K::String, .name = "stdin"},
    {.kind = K::Boolean, .name = "background"},
    {.kind = K::Enum, .values = kExec_shellValues, .name = "shell"},
    {.kind = K::Enum, .values = kExec_encodingValues, .name = "encoding"},
    {.minimum = 1.0, .kind = K::Integer, .name = "timeoutMs"},
    {.kind = K::Boolean, .name = "pty"},
    {.kind = K::Boolean, .name = "reattachable"},
    {.minimum = 1.0, .maximum = 5000.0, .kind = K::Integer, .name = "cols"},
    {.minimum = 1.0, .maximum = 5000.0, .kind = K::Integer, .name = "rows"},
}};
constexpr std::array<sv, 2> kExecNativeHidden = {"timeoutMs", "reattachable"};
constexpr std::array<sv, 4> kExecNative_shell = {"auto", "none", "sh", "powershell"};
constexpr std::array<sv, 2> kExecNative_encoding = {"utf8", "base64"};
constexpr std::array<NativeEnum, 2> kExecNativeEnums = {
    {{"shell", kExecNative_shell}, {"encoding", kExecNative_encoding}}};

// brbase_fetch
constexpr std::array<C, 0> kBrbaseFetchCaps = {};
constexpr std::array<HandToolArg, 4> kBrbaseFetchArgs = {{
    {.kind = K::String, .name = "method"},
    {.kind = K::String, .name = "url", .required = true},
    {.kind = K::Object, .name = "headers"},
    {.kind = K::NullableString, .name = "body"},
}};

// replace_text
constexpr std::array<C, 2> kReplaceTextCaps = {C::FileRead, C::FileWrite};
constexpr std::array<HandToolArg, 7> kReplaceTextArgs = {{
    {.kind = K::String, .name = "path", .required = true},
    {.kind = K::String, .name = "oldText", .required = true},
    {.kind = K::String, .name = "newText", .required = true},
    {.kind = K::Boolean, .name = "replaceAll"},
    {.minimum = 1.0, .kind = K::Integer, .name = "maxReadBytes"},
    {.minimum = 1.0, .kind = K::Integer, .name = "maxWriteBytes"},
    {.kind = K::String, .name = "expectedSha256"},
}};
constexpr std::array<sv, 4> kReplaceTextRuntimeProps = {"path", "oldText", "newText", "replaceAll"};
constexpr std::array<sv, 3> kReplaceTextRuntimeRequired = {"path", "oldText", "newText"};

// stat_path
constexpr std::array<C, 1> kStatPathCaps = {C::FileRead};
constexpr std::array<HandToolArg, 2> kStatPathArgs = {{
    {.kind = K::String, .name = "path", .required = true},
    {.kind = K::Boolean, .name = "followSymlinks"},
}};
constexpr std::array<sv, 2> kStatPathRuntimeProps = {"path", "followSymlinks"};
constexpr std::array<sv, 1> kStatPathRuntimeRequired = {"path"};

// search_files
constexpr std::array<C, 1> kSearchFilesCaps = {C::FileRead};
constexpr std::array<sv, 2> kSearchFiles_modeValues = {"literal", "regex"};
constexpr std::array<sv, 3> kSearchFiles_outputModeValues = {"content", "files", "count"};
constexpr std::array<HandToolArg, 18> kSearchFilesArgs = {{
    {.kind = K::Enum, .values = kSearchFiles_modeValues, .name = "mode"},
    {.kind = K::Boolean, .name = "multiline"},
    {.kind = K::String, .name = "pathGlob"},
    {.minimum = 0.0, .maximum = 100.0, .kind = K::Integer, .name = "beforeContext"},
    {.minimum = 0.0, .maximum = 100.0, .kind = K::Integer, .name = "afterContext"},
    {.kind = K::Enum, .values = kSearchFiles_outputModeValues, .name = "outputMode"},
    {.kind = K::Boolean, .name = "includeHidden"},
    {.kind = K::Boolean, .name = "respectIgnore"},
    {.minimum = 1.0, .maximum = 2097152.0, .kind = K::Integer, .name = "maxFileBytes"},
    {.minimum = 1.0, .maximum = 5000.0, .kind = K::Integer, .name = "maxFiles"},
    {.minimum = 1.0, .maximum = 6291456.0, .kind = K::Integer, .name = "maxOutputBytes"},
    {.kind = K::String, .name = "path"},
    {.kind = K::String, .name = "glob"},
    {.kind = K::String, .name = "pattern"},
    {.kind = K::Boolean, .name = "ignoreCase"},
    {.minimum = 1.0, .maximum = 20.0, .kind = K::Integer, .name = "maxDepth"},
    {.minimum = 1.0, .maximum = 500.0, .kind = K::Integer, .name = "limit"},
    {.kind = K::Boolean, .name = "includeVcs"},
}};
constexpr std::array<sv, 0> kSearchFilesRuntimeProps = {};
constexpr std::array<sv, 0> kSearchFilesRuntimeRequired = {};

// exec_control
constexpr std::array<C, 1> kExecControlCaps = {C::ProcessManage};
constexpr std::array<sv, 7> kExecControl_actionValues = {"poll",   "write",  "stop",  "list",
                                                         "output", "resize", "signal"};
constexpr std::array<sv, 2> kExecControl_streamValues = {"stdout", "stderr"};
constexpr std::array<sv, 4> kExecControl_encodingValues = {"utf8", "utf16le", "latin1", "base64"};
constexpr std::array<HandToolArg, 14> kExecControlArgs = {{
    {.minimum = 0.0, .maximum = 30000.0, .kind = K::Integer, .name = "waitMs"},
    {.kind = K::Enum, .values = kExecControl_actionValues, .name = "action", .required = true},
    {.kind = K::String, .name = "sessionId"},
    {.kind = K::String, .name = "stdin"},
    {.kind = K::Boolean, .name = "closeStdin"},
    {.minimum = 0.0, .kind = K::Integer, .name = "sinceStdout"},
    {.minimum = 0.0, .kind = K::Integer, .name = "sinceStderr"},
    {.kind = K::Enum, .values = kExecControl_streamValues, .name = "stream"},
    {.minimum = 0.0, .kind = K::Integer, .name = "byteOffset"},
    {.minimum = 1.0, .maximum = 2097152.0, .kind = K::Integer, .name = "byteLimit"},
    {.kind = K::Enum, .values = kExecControl_encodingValues, .name = "encoding"},
    {.minimum = 1.0, .maximum = 5000.0, .kind = K::Integer, .name = "cols"},
    {.minimum = 1.0, .maximum = 5000.0, .kind = K::Integer, .name = "rows"},
    {.kind = K::String, .name = "signal"},
}};
constexpr std::array<sv, 4> kExecControlNativeHidden = {"stream", "byteOffset", "byteLimit",
                                                        "signal"};
constexpr std::array<sv, 5> kExecControlNative_action = {"poll", "write", "stop", "list", "resize"};
constexpr std::array<NativeEnum, 1> kExecControlNativeEnums = {
    {{"action", kExecControlNative_action}}};

// list_files
constexpr std::array<C, 1> kListFilesCaps = {C::FileRead};
constexpr std::array<HandToolArg, 3> kListFilesArgs = {{
    {.kind = K::String, .name = "path"},
    {.kind = K::Boolean, .name = "recursive"},
    {.kind = K::Integer, .name = "maxEntries"},
}};
constexpr std::array<sv, 3> kListFilesRuntimeProps = {"path", "recursive", "maxEntries"};
constexpr std::array<sv, 0> kListFilesRuntimeRequired = {};

// read_image
constexpr std::array<C, 1> kReadImageCaps = {C::FileRead};
constexpr std::array<HandToolArg, 1> kReadImageArgs = {{
    {.kind = K::String, .name = "path", .required = true},
}};
constexpr std::array<sv, 1> kReadImageRuntimeProps = {"path"};
constexpr std::array<sv, 1> kReadImageRuntimeRequired = {"path"};

// read_pdf
constexpr std::array<C, 1> kReadPdfCaps = {C::FileRead};
constexpr std::array<sv, 3> kReadPdf_actionValues = {"metadata", "text", "render"};
constexpr std::array<HandToolArg, 12> kReadPdfArgs = {{
    {.kind = K::String, .name = "path", .required = true},
    {.kind = K::Enum, .values = kReadPdf_actionValues, .name = "action", .required = true},
    {.minimum = 1.0, .maximum = 9007199254740991.0, .kind = K::Integer, .name = "page"},
    {.minimum = 1.0, .maximum = 9007199254740991.0, .kind = K::Integer, .name = "start_page"},
    {.minimum = 1.0, .maximum = 9007199254740991.0, .kind = K::Integer, .name = "end_page"},
    {.minimum = 1.0, .maximum = 100.0, .kind = K::Integer, .name = "max_pages"},
    {.minimum = 1.0, .maximum = 1000000.0, .kind = K::Integer, .name = "max_chars"},
    {.minimum = 1.0, .maximum = 4096.0, .kind = K::Integer, .name = "render_width"},
    {.minimum = 1.0, .maximum = 16000000.0, .kind = K::Integer, .name = "max_pixels"},
    {.minimum = 1.0, .maximum = 16777216.0, .kind = K::Integer, .name = "max_output_bytes"},
    {.minimum = 1.0, .maximum = 67108864.0, .kind = K::Integer, .name = "max_bytes"},
    {.kind = K::String, .name = "expected_source"},
}};
constexpr std::array<sv, 0> kReadPdfRuntimeProps = {};
constexpr std::array<sv, 2> kReadPdfRuntimeRequired = {"path", "action"};

// read_document
constexpr std::array<C, 1> kReadDocumentCaps = {C::FileRead};
constexpr std::array<sv, 4> kReadDocument_actionValues = {"metadata", "text", "entries", "verify"};
constexpr std::array<HandToolArg, 9> kReadDocumentArgs = {{
    {.kind = K::String, .name = "path", .required = true},
    {.kind = K::Enum, .values = kReadDocument_actionValues, .name = "action", .required = true},
    {.kind = K::String, .name = "sheet"},
    {.minimum = 1.0, .maximum = 9007199254740991.0, .kind = K::Integer, .name = "part"},
    {.minimum = 1.0, .maximum = 9007199254740991.0, .kind = K::Integer, .name = "start"},
    {.minimum = 1.0, .maximum = 2000.0, .kind = K::Integer, .name = "max_units"},
    {.minimum = 1.0, .maximum = 1000000.0, .kind = K::Integer, .name = "max_chars"},
    {.minimum = 1.0, .maximum = 67108864.0, .kind = K::Integer, .name = "max_bytes"},
    {.kind = K::String, .name = "expected_source"},
}};
constexpr std::array<sv, 0> kReadDocumentRuntimeProps = {};
constexpr std::array<sv, 2> kReadDocumentRuntimeRequired = {"path", "action"};

// read_project_rules
constexpr std::array<C, 1> kReadProjectRulesCaps = {C::FileRead};
constexpr std::array<HandToolArg, 5> kReadProjectRulesArgs = {{
    {.kind = K::String, .name = "cli", .required = true},
    {.kind = K::String, .name = "cwd"},
    {.kind = K::String, .name = "path"},
    {.kind = K::String, .name = "fallbackName"},
    {.kind = K::String, .name = "filename"},
}};
constexpr std::array<sv, 5> kReadProjectRulesRuntimeProps = {"cli", "cwd", "path", "fallbackName",
                                                             "filename"};
constexpr std::array<sv, 1> kReadProjectRulesRuntimeRequired = {"cli"};

// run_command
constexpr std::array<C, 1> kRunCommandCaps = {C::ProcessExecute};
constexpr std::array<HandToolArg, 3> kRunCommandArgs = {{
    {.kind = K::String, .name = "command", .required = true},
    {.min_items = 0, .kind = K::StringArray, .name = "args"},
    {.kind = K::Integer, .name = "waitMs"},
}};
constexpr std::array<sv, 3> kRunCommandRuntimeProps = {"command", "args", "waitMs"};
constexpr std::array<sv, 1> kRunCommandRuntimeRequired = {"command"};

// read_command
constexpr std::array<C, 1> kReadCommandCaps = {C::ProcessManage};
constexpr std::array<HandToolArg, 5> kReadCommandArgs = {{
    {.kind = K::String, .name = "commandId", .required = true},
    {.kind = K::Integer, .name = "stdoutPos"},
    {.kind = K::Integer, .name = "stderrPos"},
    {.kind = K::Integer, .name = "maxBytes"},
    {.kind = K::Integer, .name = "waitMs"},
}};
constexpr std::array<sv, 5> kReadCommandRuntimeProps = {"commandId", "stdoutPos", "stderrPos",
                                                        "maxBytes", "waitMs"};
constexpr std::array<sv, 1> kReadCommandRuntimeRequired = {"commandId"};

// write_stdin
constexpr std::array<C, 1> kWriteStdinCaps = {C::ProcessManage};
constexpr std::array<HandToolArg, 3> kWriteStdinArgs = {{
    {.kind = K::String, .name = "commandId", .required = true},
    {.kind = K::String, .name = "data"},
    {.kind = K::Boolean, .name = "eof"},
}};
constexpr std::array<sv, 3> kWriteStdinRuntimeProps = {"commandId", "data", "eof"};
constexpr std::array<sv, 1> kWriteStdinRuntimeRequired = {"commandId"};

// stop_command
constexpr std::array<C, 1> kStopCommandCaps = {C::ProcessManage};
constexpr std::array<HandToolArg, 1> kStopCommandArgs = {{
    {.kind = K::String, .name = "commandId", .required = true},
}};
constexpr std::array<sv, 1> kStopCommandRuntimeProps = {"commandId"};
constexpr std::array<sv, 1> kStopCommandRuntimeRequired = {"commandId"};

// file_watch
constexpr std::array<C, 1> kFileWatchCaps = {C::FileRead};
constexpr std::array<sv, 3> kFileWatch_actionValues = {"start", "next", "unsubscribe"};
constexpr std::array<HandToolArg, 6> kFileWatchArgs = {{
    {.kind = K::Enum, .values = kFileWatch_actionValues, .name = "action", .required = true},
    {.kind = K::String, .name = "path"},
    {.kind = K::Boolean, .name = "recursive"},
    {.kind = K::String, .name = "subscription_id"},
    {.minimum = 0.0, .maximum = 4000.0, .kind = K::Integer, .name = "timeout_ms"},
    {.minimum = 1.0, .maximum = 256.0, .kind = K::Integer, .name = "max_events"},
}};
constexpr std::array<sv, 0> kFileWatchRuntimeProps = {};
constexpr std::array<sv, 1> kFileWatchRuntimeRequired = {"action"};

// browser_connect
constexpr std::array<C, 1> kBrowserConnectCaps = {C::BrowserObserve};
constexpr std::array<sv, 2> kBrowserConnect_viaValues = {"extension", "debugging"};
constexpr std::array<HandToolArg, 4> kBrowserConnectArgs = {{
    {.kind = K::Enum, .values = kBrowserConnect_viaValues, .name = "via"},
    {.kind = K::String, .name = "browser"},
    {.kind = K::String, .name = "endpoint"},
    {.minimum = 0.0, .maximum = 120000.0, .kind = K::Integer, .name = "timeout_ms"},
}};
constexpr std::array<sv, 0> kBrowserConnectRuntimeProps = {};
constexpr std::array<sv, 0> kBrowserConnectRuntimeRequired = {};

// browser_launch
constexpr std::array<C, 1> kBrowserLaunchCaps = {C::BrowserOperate};
constexpr std::array<HandToolArg, 5> kBrowserLaunchArgs = {{
    {.kind = K::String, .name = "executable"},
    {.kind = K::String, .name = "profile"},
    {.kind = K::Boolean, .name = "headless"},
    {.kind = K::String, .name = "profile_parent"},
    {.minimum = 0.0, .maximum = 120000.0, .kind = K::Integer, .name = "timeout_ms"},
}};
constexpr std::array<sv, 0> kBrowserLaunchRuntimeProps = {};
constexpr std::array<sv, 0> kBrowserLaunchRuntimeRequired = {};

// browser_page
constexpr std::array<C, 1> kBrowserPageCaps = {C::BrowserObserve};
constexpr std::array<HandToolArg, 2> kBrowserPageArgs = {{
    {.kind = K::String, .name = "browser_id", .required = true},
    {.kind = K::String, .name = "target_id", .required = true},
}};
constexpr std::array<sv, 0> kBrowserPageRuntimeProps = {};
constexpr std::array<sv, 2> kBrowserPageRuntimeRequired = {"browser_id", "target_id"};

// browser_read
constexpr std::array<C, 1> kBrowserReadCaps = {C::BrowserObserve};
constexpr std::array<sv, 9> kBrowserRead_actionValues = {
    "targets", "frames", "snapshot", "dom", "ax", "screenshot", "network", "response_body", "wait"};
constexpr std::array<HandToolArg, 4> kBrowserReadArgs = {{
    {.kind = K::Enum, .values = kBrowserRead_actionValues, .name = "action", .required = true},
    {.kind = K::String, .name = "browser_id"},
    {.kind = K::String, .name = "page_id"},
    {.kind = K::Object, .name = "options"},
}};
constexpr std::array<sv, 0> kBrowserReadRuntimeProps = {};
constexpr std::array<sv, 1> kBrowserReadRuntimeRequired = {"action"};

// browser_act
constexpr std::array<C, 1> kBrowserActCaps = {C::BrowserOperate};
constexpr std::array<sv, 19> kBrowserAct_actionValues = {
    "open_tab", "close_tab", "close",    "navigate", "back",   "forward",   "reload",
    "click",    "hover",     "input",    "select",   "check",  "fill_form", "key",
    "scroll",   "drag",      "evaluate", "dialog",   "advance"};
constexpr std::array<HandToolArg, 5> kBrowserActArgs = {{
    {.kind = K::Enum, .values = kBrowserAct_actionValues, .name = "action", .required = true},
    {.kind = K::String, .name = "browser_id"},
    {.kind = K::String, .name = "page_id"},
    {.kind = K::String, .name = "subscription_id"},
    {.kind = K::Object, .name = "options"},
}};
constexpr std::array<sv, 0> kBrowserActRuntimeProps = {};
constexpr std::array<sv, 1> kBrowserActRuntimeRequired = {"action"};

// browser_watch
constexpr std::array<C, 1> kBrowserWatchCaps = {C::BrowserObserve};
constexpr std::array<sv, 4> kBrowserWatch_actionValues = {"diagnostics", "dialogs", "next",
                                                          "unsubscribe"};
constexpr std::array<HandToolArg, 4> kBrowserWatchArgs = {{
    {.kind = K::Enum, .values = kBrowserWatch_actionValues, .name = "action", .required = true},
    {.kind = K::String, .name = "page_id"},
    {.kind = K::String, .name = "subscription_id"},
    {.minimum = 0.0, .maximum = 120000.0, .kind = K::Integer, .name = "timeout_ms"},
}};
constexpr std::array<sv, 0> kBrowserWatchRuntimeProps = {};
constexpr std::array<sv, 1> kBrowserWatchRuntimeRequired = {"action"};

// browser_upload
constexpr std::array<C, 2> kBrowserUploadCaps = {C::BrowserOperate, C::FileRead};
constexpr std::array<HandToolArg, 3> kBrowserUploadArgs = {{
    {.kind = K::String, .name = "page_id", .required = true},
    {.kind = K::Object, .name = "target", .required = true},
    {.min_items = 0, .kind = K::StringArray, .name = "paths", .required = true},
}};
constexpr std::array<sv, 0> kBrowserUploadRuntimeProps = {};
constexpr std::array<sv, 3> kBrowserUploadRuntimeRequired = {"page_id", "target", "paths"};

// browser_download
constexpr std::array<C, 2> kBrowserDownloadCaps = {C::BrowserOperate, C::FileWrite};
constexpr std::array<sv, 3> kBrowserDownload_actionValues = {"start", "next", "unsubscribe"};
constexpr std::array<HandToolArg, 5> kBrowserDownloadArgs = {{
    {.kind = K::Enum, .values = kBrowserDownload_actionValues, .name = "action", .required = true},
    {.kind = K::String, .name = "browser_id"},
    {.kind = K::String, .name = "subscription_id"},
    {.kind = K::String, .name = "directory"},
    {.minimum = 0.0, .maximum = 120000.0, .kind = K::Integer, .name = "timeout_ms"},
}};
constexpr std::array<sv, 0> kBrowserDownloadRuntimeProps = {};
constexpr std::array<sv, 1> kBrowserDownloadRuntimeRequired = {"action"};

// browser_tabs
constexpr std::array<C, 1> kBrowserTabsCaps = {C::BrowserObserve};
constexpr std::array<sv, 19> kBrowserTabs_actionValues = {"list",
                                                          "displays",
                                                          "hide",
                                                          "stash",
                                                          "show",
                                                          "discard",
                                                          "keep_alive",
                                                          "open",
                                                          "close",
                                                          "park",
                                                          "restore",
                                                          "forget",
                                                          "name",
                                                          "settings",
                                                          "categories",
                                                          "categorize",
                                                          "keep_signed_in",
                                                          "preview",
                                                          "install_extension"};
constexpr std::array<HandToolArg, 6> kBrowserTabsArgs = {{
    {.kind = K::Enum, .values = kBrowserTabs_actionValues, .name = "action", .required = true},
    {.min_items = 0, .kind = K::StringArray, .name = "tab_refs"},
    {.kind = K::String, .name = "tab_ref"},
    {.kind = K::String, .name = "profile"},
    {.kind = K::String, .name = "url"},
    {.kind = K::Object, .name = "options"},
}};
constexpr std::array<sv, 0> kBrowserTabsRuntimeProps = {};
constexpr std::array<sv, 1> kBrowserTabsRuntimeRequired = {"action"};

// http_sse
constexpr std::array<C, 1> kHttpSseCaps = {C::Network};
constexpr std::array<sv, 3> kHttpSse_actionValues = {"start", "next", "unsubscribe"};
constexpr std::array<HandToolArg, 12> kHttpSseArgs = {{
    {.kind = K::Enum, .values = kHttpSse_actionValues, .name = "action", .required = true},
    {.kind = K::String, .name = "url"},
    {.kind = K::String, .name = "method"},
    {.kind = K::Object, .name = "headers"},
    {.kind = K::Object, .name = "body"},
    {.kind = K::Object, .name = "options"},
    {.kind = K::String, .name = "subscription_id"},
    {.minimum = 0.0, .maximum = 4000.0, .kind = K::Integer, .name = "timeout_ms"},
    {.minimum = 1.0, .maximum = 128.0, .kind = K::Integer, .name = "max_events"},
    {.minimum = 1.0, .maximum = 8388608.0, .kind = K::Integer, .name = "max_bytes"},
    {.minimum = 1.0, .maximum = 1048576.0, .kind = K::Integer, .name = "max_event_bytes"},
    {.minimum = 1.0, .maximum = 8388608.0, .kind = K::Integer, .name = "max_queue_bytes"},
}};
constexpr std::array<sv, 0> kHttpSseRuntimeProps = {};
constexpr std::array<sv, 1> kHttpSseRuntimeRequired = {"action"};

// websocket
constexpr std::array<C, 1> kWebsocketCaps = {C::Network};
constexpr std::array<sv, 4> kWebsocket_actionValues = {"connect", "send", "next", "close"};
constexpr std::array<HandToolArg, 11> kWebsocketArgs = {{
    {.kind = K::Enum, .values = kWebsocket_actionValues, .name = "action", .required = true},
    {.kind = K::String, .name = "url"},
    {.kind = K::Object, .name = "headers"},
    {.min_items = 0, .kind = K::StringArray, .name = "subprotocols"},
    {.kind = K::String, .name = "subscription_id"},
    {.kind = K::Object, .name = "message"},
    {.minimum = 0.0, .maximum = 120000.0, .kind = K::Integer, .name = "timeout_ms"},
    {.minimum = 1.0, .maximum = 128.0, .kind = K::Integer, .name = "max_messages"},
    {.minimum = 1.0, .maximum = 8388608.0, .kind = K::Integer, .name = "max_bytes"},
    {.minimum = 1.0, .maximum = 1048576.0, .kind = K::Integer, .name = "max_message_bytes"},
    {.minimum = 1.0, .maximum = 8388608.0, .kind = K::Integer, .name = "max_queue_bytes"},
}};
constexpr std::array<sv, 0> kWebsocketRuntimeProps = {};
constexpr std::array<sv, 1> kWebsocketRuntimeRequired = {"action"};

// external_mcp
constexpr std::array<C, 1> kExternalMcpCaps = {C::Extension};
constexpr std::array<sv, 5> kExternalMcp_actionValues = {
    "list_tools", "call_tool", "list_resources", "read_resource", "close"};
constexpr std::array<HandToolArg, 8> kExternalMcpArgs = {{
    {.kind = K::Enum, .values = kExternalMcp_actionValues, .name = "action", .required = true},
    {.kind = K::String, .name = "server", .required = true},
    {.kind = K::String, .name = "tool"},
    {.kind = K::Object, .name = "arguments"},
    {.kind = K::String, .name = "uri"},
    {.kind = K::String, .name = "cursor"},
    {.kind = K::Boolean, .name = "templates"},
    {.minimum = 1.0, .maximum = 30000.0, .kind = K::Integer, .name = "timeout_ms"},
}};
constexpr std::array<sv, 0> kExternalMcpRuntimeProps = {};
constexpr std::array<sv, 2> kExternalMcpRuntimeRequired = {"action", "server"};

// code_query
constexpr std::array<C, 1> kCodeQueryCaps = {C::Extension};
constexpr std::array<sv, 9> kCodeQuery_actionValues = {
    "diagnostics",    "definition", "references", "document_symbols", "workspace_symbols", "hover",
    "prepare_rename", "rename",     "close"};
constexpr std::array<HandToolArg, 10> kCodeQueryArgs = {{
    {.kind = K::Enum, .values = kCodeQuery_actionValues, .name = "action", .required = true},
    {.kind = K::String, .name = "server", .required = true},
    {.kind = K::String, .name = "path"},
    {.minimum = 0.0, .maximum = 4294967295.0, .kind = K::Integer, .name = "line"},
    {.minimum = 0.0, .maximum = 4294967295.0, .kind = K::Integer, .name = "character"},
    {.kind = K::String, .name = "new_name"},
    {.kind = K::String, .name = "query"},
    {.kind = K::Boolean, .name = "include_declaration"},
    {.minimum = 0.0, .maximum = 3000.0, .kind = K::Integer, .name = "wait_ms"},
    {.minimum = 1.0, .maximum = 30000.0, .kind = K::Integer, .name = "timeout_ms"},
}};
constexpr std::array<sv, 0> kCodeQueryRuntimeProps = {};
constexpr std::array<sv, 2> kCodeQueryRuntimeRequired = {"action", "server"};

// http_request
constexpr std::array<C, 1> kHttpRequestCaps = {C::Network};
constexpr std::array<HandToolArg, 6> kHttpRequestArgs = {{
    {.kind = K::String, .name = "url", .required = true},
    {.kind = K::String, .name = "method"},
    {.kind = K::Object, .name = "headers"},
    {.kind = K::Object, .name = "body"},
    {.kind = K::Object, .name = "response"},
    {.kind = K::Object, .name = "options"},
}};
constexpr std::array<sv, 0> kHttpRequestRuntimeProps = {};
constexpr std::array<sv, 1> kHttpRequestRuntimeRequired = {"url"};

// http_upload
constexpr std::array<C, 2> kHttpUploadCaps = {C::Network, C::FileRead};
constexpr std::array<HandToolArg, 6> kHttpUploadArgs = {{
    {.kind = K::String, .name = "url", .required = true},
    {.kind = K::String, .name = "method"},
    {.kind = K::Object, .name = "headers"},
    {.kind = K::Object, .name = "upload", .required = true},
    {.kind = K::Object, .name = "response"},
    {.kind = K::Object, .name = "options"},
}};
constexpr std::array<sv, 0> kHttpUploadRuntimeProps = {};
constexpr std::array<sv, 2> kHttpUploadRuntimeRequired = {"url", "upload"};

// http_download
constexpr std::array<C, 2> kHttpDownloadCaps = {C::Network, C::FileWrite};
constexpr std::array<HandToolArg, 5> kHttpDownloadArgs = {{
    {.kind = K::String, .name = "url", .required = true},
    {.kind = K::String, .name = "method"},
    {.kind = K::Object, .name = "headers"},
    {.kind = K::String, .name = "path", .required = true},
    {.kind = K::Object, .name = "options"},
}};
constexpr std::array<sv, 0> kHttpDownloadRuntimeProps = {};
constexpr std::array<sv, 2> kHttpDownloadRuntimeRequired = {"url", "path"};

// desktop_read
constexpr std::array<C, 1> kDesktopReadCaps = {C::DesktopObserve};
constexpr std::array<sv, 15> kDesktopRead_actionValues = {
    "permissions",   "applications",   "application", "windows",   "displays",
    "select_window", "ax_application", "ax_window",   "ax_read",   "ax_children",
    "ax_find",       "ax_actions",     "ax_at_point", "clipboard", "release"};
constexpr std::array<HandToolArg, 4> kDesktopReadArgs = {{
    {.kind = K::Enum, .values = kDesktopRead_actionValues, .name = "action", .required = true},
    {.kind = K::Object, .name = "target"},
    {.kind = K::String, .name = "handle_id"},
    {.kind = K::Object, .name = "options"},
}};
constexpr std::array<sv, 0> kDesktopReadRuntimeProps = {};
constexpr std::array<sv, 1> kDesktopReadRuntimeRequired = {"action"};

// desktop_act
constexpr std::array<C, 1> kDesktopActCaps = {C::DesktopOperate};
constexpr std::array<sv, 18> kDesktopAct_actionValues = {
    "launch",      "activate",    "move_window",   "resize_window", "raise_window",
    "ax_perform",  "ax_set_text", "ax_focus",      "type_text",     "press_key",
    "move_mouse",  "click",       "scroll",        "drag",          "background_click",
    "choose_file", "clipboard",   "request_grants"};
constexpr std::array<HandToolArg, 4> kDesktopActArgs = {{
    {.kind = K::Enum, .values = kDesktopAct_actionValues, .name = "action", .required = true},
    {.kind = K::Object, .name = "target"},
    {.kind = K::String, .name = "handle_id"},
    {.kind = K::Object, .name = "options"},
}};
constexpr std::array<sv, 0> kDesktopActRuntimeProps = {};
constexpr std::array<sv, 1> kDesktopActRuntimeRequired = {"action"};

// desktop_capture
constexpr std::array<C, 1> kDesktopCaptureCaps = {C::DesktopObserve};
constexpr std::array<sv, 3> kDesktopCapture_actionValues = {"window", "display", "all_displays"};
constexpr std::array<HandToolArg, 4> kDesktopCaptureArgs = {{
    {.kind = K::Enum, .values = kDesktopCapture_actionValues, .name = "action", .required = true},
    {.kind = K::Object, .name = "target"},
    {.kind = K::String, .name = "handle_id"},
    {.kind = K::Object, .name = "options"},
}};
constexpr std::array<sv, 0> kDesktopCaptureRuntimeProps = {};
constexpr std::array<sv, 1> kDesktopCaptureRuntimeRequired = {"action"};

// write_bytes
constexpr std::array<C, 1> kWriteBytesCaps = {C::FileWrite};
constexpr std::array<HandToolArg, 2> kWriteBytesArgs = {{
    {.kind = K::String, .name = "path", .required = true},
    {.kind = K::Bytes, .name = "bytes", .required = true},
}};
constexpr std::array<sv, 0> kWriteBytesRuntimeProps = {};
constexpr std::array<sv, 2> kWriteBytesRuntimeRequired = {"path", "bytes"};

// apply_patch
constexpr std::array<C, 1> kApplyPatchCaps = {C::FileWrite};
constexpr std::array<HandToolArg, 1> kApplyPatchArgs = {{
    {.kind = K::String, .name = "patch", .required = true},
}};
constexpr std::array<sv, 0> kApplyPatchRuntimeProps = {};
constexpr std::array<sv, 1> kApplyPatchRuntimeRequired = {"patch"};

// read_bytes
constexpr std::array<C, 1> kReadBytesCaps = {C::FileRead};
constexpr std::array<HandToolArg, 3> kReadBytesArgs = {{
    {.kind = K::String, .name = "path", .required = true},
    {.minimum = 0.0, .maximum = 9007199254740991.0, .kind = K::Integer, .name = "offset"},
    {.minimum = 0.0, .maximum = 1048576.0, .kind = K::Integer, .name = "max_len"},
}};
constexpr std::array<sv, 0> kReadBytesRuntimeProps = {};
constexpr std::array<sv, 1> kReadBytesRuntimeRequired = {"path"};

// mkdir
constexpr std::array<C, 1> kMkdirCaps = {C::FileWrite};
constexpr std::array<HandToolArg, 1> kMkdirArgs = {{
    {.kind = K::String, .name = "path", .required = true},
}};
constexpr std::array<sv, 0> kMkdirRuntimeProps = {};
constexpr std::array<sv, 1> kMkdirRuntimeRequired = {"path"};

// copy
constexpr std::array<C, 2> kCopyCaps = {C::FileRead, C::FileWrite};
constexpr std::array<HandToolArg, 3> kCopyArgs = {{
    {.kind = K::String, .name = "from", .required = true},
    {.kind = K::String, .name = "to", .required = true},
    {.kind = K::Boolean, .name = "overwrite"},
}};
constexpr std::array<sv, 0> kCopyRuntimeProps = {};
constexpr std::array<sv, 2> kCopyRuntimeRequired = {"from", "to"};

// move_path
constexpr std::array<C, 1> kMovePathCaps = {C::FileWrite};
constexpr std::array<HandToolArg, 3> kMovePathArgs = {{
    {.kind = K::String, .name = "from", .required = true},
    {.kind = K::String, .name = "to", .required = true},
    {.kind = K::Boolean, .name = "overwrite"},
}};
constexpr std::array<sv, 0> kMovePathRuntimeProps = {};
constexpr std::array<sv, 2> kMovePathRuntimeRequired = {"from", "to"};

// remove
constexpr std::array<C, 1> kRemoveCaps = {C::FileWrite};
constexpr std::array<HandToolArg, 2> kRemoveArgs = {{
    {.kind = K::String, .name = "path", .required = true},
    {.kind = K::Boolean, .name = "recursive"},
}};
constexpr std::array<sv, 0> kRemoveRuntimeProps = {};
constexpr std::array<sv, 1> kRemoveRuntimeRequired = {"path"};

// read_notebook
constexpr std::array<C, 1> kReadNotebookCaps = {C::FileRead};
constexpr std::array<HandToolArg, 1> kReadNotebookArgs = {{
    {.kind = K::String, .name = "path", .required = true},
}};
constexpr std::array<sv, 0> kReadNotebookRuntimeProps = {};
constexpr std::array<sv, 1> kReadNotebookRuntimeRequired = {"path"};

// insert_notebook_cell
constexpr std::array<C, 1> kInsertNotebookCellCaps = {C::FileWrite};
constexpr std::array<sv, 3> kInsertNotebookCell_cell_typeValues = {"code", "markdown", "raw"};
constexpr std::array<HandToolArg, 4> kInsertNotebookCellArgs = {{
    {.kind = K::String, .name = "path", .required = true},
    {.minimum = 0.0,
     .maximum = 9007199254740991.0,
     .kind = K::Integer,
     .name = "index",
     .required = true},
    {.kind = K::Enum,
     .values = kInsertNotebookCell_cell_typeValues,
     .name = "cell_type",
     .required = true},
    {.kind = K::String, .name = "source", .required = true},
}};
constexpr std::array<sv, 0> kInsertNotebookCellRuntimeProps = {};
constexpr std::array<sv, 4> kInsertNotebookCellRuntimeRequired = {"path", "index", "cell_type",
                                                                  "source"};

// replace_notebook_cell
constexpr std::array<C, 1> kReplaceNotebookCellCaps = {C::FileWrite};
constexpr std::array<sv, 3> kReplaceNotebookCell_cell_typeValues = {"code", "markdown", "raw"};
constexpr std::array<HandToolArg, 4> kReplaceNotebookCellArgs = {{
    {.kind = K::String, .name = "path", .required = true},
    {.minimum = 0.0,
     .maximum = 9007199254740991.0,
     .kind = K::Integer,
     .name = "index",
     .required = true},
    {.kind = K::Enum, .values = kReplaceNotebookCell_cell_typeValues, .name = "cell_type"},
    {.kind = K::String, .name = "source", .required = true},
}};
constexpr std::array<sv, 0> kReplaceNotebookCellRuntimeProps = {};
constexpr std::array<sv, 3> kReplaceNotebookCellRuntimeRequired = {"path", "index", "source"};

// delete_notebook_cell
constexpr std::array<C, 1> kDeleteNotebookCellCaps = {C::FileWrite};
constexpr std::array<HandToolArg, 2> kDeleteNotebookCellArgs = {{
    {.kind = K::String, .name = "path", .required = true},
    {.minimum = 0.0,
     .maximum = 9007199254740991.0,
     .kind = K::Integer,
     .name = "index",
     .required = true},
}};
constexpr std::array<sv, 0> kDeleteNotebookCellRuntimeProps = {};
constexpr std::array<sv, 2> kDeleteNotebookCellRuntimeRequired = {"path", "index"};

// app_manage
constexpr std::array<C, 1> kAppManageCaps = {C::ProcessExecute};
constexpr std::array<sv, 7> kAppManage_actionValues = {"channels", "list",    "search",   "query",
                                                       "install",  "upgrade", "uninstall"};
constexpr std::array<sv, 10> kAppManage_channelValues = {
    "auto", "brew", "brew_cask", "winget", "flatpak", "apt", "dnf", "pacman", "zypper", "snap"};
constexpr std::array<sv, 2> kAppManage_scopeValues = {"user", "machine"};
constexpr std::array<HandToolArg, 8> kAppManageArgs = {{
    {.kind = K::Enum, .values = kAppManage_actionValues, .name = "action", .required = true},
    {.kind = K::String, .name = "id"},
    {.kind = K::String, .name = "query"},
    {.kind = K::Enum, .values = kAppManage_channelValues, .name = "channel"},
    {.kind = K::Enum, .values = kAppManage_scopeValues, .name = "scope"},
    {.kind = K::String, .name = "version"},
    {.kind = K::Boolean, .name = "purge_data"},
    {.kind = K::Boolean, .name = "dry_run"},
}};

// resource_search
constexpr std::array<C, 1> kResourceSearchCaps = {C::FileRead};
constexpr std::array<sv, 2> kResourceSearch_layerValues = {"L2", "L3"};
constexpr std::array<HandToolArg, 5> kResourceSearchArgs = {{
    {.kind = K::String, .name = "query"},
    {.min_items = 0, .kind = K::StringArray, .name = "kinds"},
    {.kind = K::Enum, .values = kResourceSearch_layerValues, .name = "layer"},
    {.min_items = 0, .kind = K::StringArray, .name = "capabilities"},
    {.minimum = 1.0, .maximum = 20.0, .kind = K::Integer, .name = "limit"},
}};

// resource_get
constexpr std::array<C, 1> kResourceGetCaps = {C::FileRead};
constexpr std::array<HandToolArg, 1> kResourceGetArgs = {{
    {.kind = K::String, .name = "id", .required = true},
}};

// agent_sessions
constexpr std::array<C, 1> kAgentSessionsCaps = {C::FileRead};
constexpr std::array<sv, 7> kAgentSessions_actionValues = {"entry", "list",    "summary", "trace",
                                                           "read",  "publish", "export"};
constexpr std::array<sv, 4> kAgentSessions_scopeValues = {"session", "memory", "private", "dag"};
constexpr std::array<sv, 3> kAgentSessions_agentValues = {"codex", "claude_code", "brain"};
constexpr std::array<sv, 2> kAgentSessions_formatValues = {"json", "markdown"};
constexpr std::array<HandToolArg, 23> kAgentSessionsArgs = {{
    {.kind = K::Enum, .values = kAgentSessions_actionValues, .name = "action"},
    {.kind = K::Enum, .values = kAgentSessions_scopeValues, .name = "scope"},
    {.kind = K::String, .name = "topic"},
    {.kind = K::Enum, .values = kAgentSessions_agentValues, .name = "agent"},
    {.kind = K::String, .name = "sessionId"},
    {.kind = K::String, .name = "account"},
    {.kind = K::String, .name = "query"},
    {.kind = K::String, .name = "cwd"},
    {.kind = K::String, .name = "since"},
    {.minimum = 1.0, .maximum = 1000.0, .kind = K::Integer, .name = "limit"},
    {.minimum = 1.0, .maximum = 1000000000.0, .kind = K::Integer, .name = "from"},
    {.minimum = 1.0, .maximum = 60.0, .kind = K::Integer, .name = "turns"},
    {.minimum = 80.0, .maximum = 8000.0, .kind = K::Integer, .name = "maxChars"},
    {.kind = K::String, .name = "text"},
    {.kind = K::String, .name = "title"},
    {.kind = K::String, .name = "task"},
    {.kind = K::String, .name = "url"},
    {.kind = K::Object, .name = "dag"},
    {.kind = K::String, .name = "dagId"},
    {.kind = K::Enum, .values = kAgentSessions_formatValues, .name = "format"},
    {.min_items = 0, .kind = K::StringArray, .name = "origins"},
    {.minimum = 0.0, .maximum = 50.0, .kind = K::Integer, .name = "valPercent"},
    {.minimum = 0.0, .maximum = 100.0, .kind = K::Integer, .name = "minEvidencePercent"},
}};

// hand_batch
constexpr std::array<C, 0> kHandBatchCaps = {};
constexpr std::array<HandToolArg, 2> kHandBatchArgs = {{
    {.kind = K::Steps, .name = "steps", .required = true},
    {.kind = K::Boolean, .name = "continueOnError"},
}};

}  // namespace

constexpr std::array<HandToolSpec, 54> kHandToolTable = {{
    HandToolSpec{
        .runtime_properties = kListDirRuntimeProps,
        .runtime_required = kListDirRuntimeRequired,
        .runtime_description = "List one directory on the bound Dezi workspace. Not recursive.",
        .result_contract = "tool,path,entries containing name and dir",
        .api_action = "list_files",
        .capabilities = kListDirCaps,
        .name = "list_dir",
        .family = "read",
        .description = "List entries in one directory on the exact VidudOdede Dezi.",
        .guidance =
            "A relative path resolves against the selected workspace (the default working "
            "directory). A path whose real location is outside the workspace root (absolute, .., "
            "or an escaping symbolic link) is refused as PATH_OUTSIDE_WORKSPACE in every execution "
            "mode unless the Dezi owner granted that exact real path on the Dezi machine, which a "
            "Derod cannot grant; inside, the selected OS user's permissions apply. depth 2 "
            "includes one nested level, dirs_only returns directories only, and a listing that "
            "does not fit limit reports complete false with a nextCursor to pass back.",
        .arguments = kListDirArgs,
        .file_tool = FileTool::None,
        .relay_offered = true,
    },
    HandToolSpec{
        .runtime_properties = kReadFileRuntimeProps,
        .runtime_required = kReadFileRuntimeRequired,
        .runtime_description = "Read one workspace-relative regular file.",
        .result_contract = "tool,path,content,chars,truncated",
        .api_action = "read_file",
        .capabilities = kReadFileCaps,
        .name = "read_file",
        .family = "read",
        .description =
            "Read one UTF-8 file from the exact VidudOdede Dezi, or up to 8 files via paths.",
        .guidance = "A relative path resolves against the selected workspace (the default working "
                    "directory). A path whose real location is outside the workspace root "
                    "(absolute, .., or an escaping symbolic link) is refused as "
                    "PATH_OUTSIDE_WORKSPACE in every execution mode unless the Dezi owner granted "
                    "that exact real path on the Dezi machine, which a Derod cannot grant; inside, "
                    "the selected OS user's permissions apply. A line range needs a positive "
                    "one-based offset and a positive limit; omitting both reads the whole file.",
        .arguments = kReadFileArgs,
        .file_tool = FileTool::None,
        .relay_offered = true,
    },
    HandToolSpec{
        .runtime_properties = kWriteFileRuntimeProps,
        .runtime_required = kWriteFileRuntimeRequired,
        .runtime_description = "Create or replace one workspace-relative regular file.",
        .result_contract = "tool,path,bytes",
        .api_action = "write_file",
        .capabilities = kWriteFileCaps,
        .name = "write_file",
        .family = "write",
        .description = "Write one UTF-8 file on the exact VidudOdede Dezi (atomic replace; missing "
                       "parent directories are created).",
        .guidance =
            "A relative path resolves against the selected workspace (the default working "
            "directory). A path whose real location is outside the workspace root (absolute, .., "
            "or an escaping symbolic link) is refused as PATH_OUTSIDE_WORKSPACE in every execution "
            "mode unless the Dezi owner granted that exact real path on the Dezi machine, which a "
            "Derod cannot grant; inside, the selected OS user's permissions apply. Available only "
            "when the lease has write capability.",
        .arguments = kWriteFileArgs,
        .file_tool = FileTool::None,
        .relay_offered = true,
        .multi_file = true,
    },
    HandToolSpec{
        .native_hidden = kExecNativeHidden,
        .native_enums = kExecNativeEnums,
        .native_description =
            "Run argv or the native shell with the OS user's permissions: /bin/sh on macOS and "
            "Linux, Windows PowerShell 5.1 on Windows (shell sh there is Git for Windows bash when "
            "installed). cwd is a starting directory, not a sandbox. Background sessions and PTY "
            "use this binding's real process Owner.",
        .api_action = "run_command",
        .capabilities = kExecCaps,
        .name = "exec",
        .family = "write",
        .description = "Execute a command on the Dezi with the selected OS user's permissions.",
        .guidance =
            "cwd defaults to the selected workspace and a relative cwd resolves against it; a cwd "
            "outside the workspace root is refused as PATH_OUTSIDE_WORKSPACE and an owner's "
            "outside-path grant never applies to a command. Only the working directory is "
            "confined. args gives direct argv execution; omitting it uses the native shell.",
        .arguments = kExecArgs,
        .file_tool = FileTool::None,
        .open_world = true,
        .relay_offered = true,
    },
    HandToolSpec{
        .capabilities = kBrbaseFetchCaps,
        .name = "brbase_fetch",
        .family = "write",
        .description = "Restricted BR-Base runtime bridge on the selected Device.",
        .guidance = "This is no general HTTP proxy: any origin, method or path outside the BR-Base "
                    "runtime allowlist is refused.",
        .arguments = kBrbaseFetchArgs,
        .file_tool = FileTool::None,
    },
    HandToolSpec{
        .runtime_properties = kReplaceTextRuntimeProps,
        .runtime_required = kReplaceTextRuntimeRequired,
        .runtime_description = "Replace exact literal text in one workspace-relative regular file.",
        .result_contract = "tool,path,bytes,replacements",
        .api_action = "replace_text",
        .capabilities = kReplaceTextCaps,
        .name = "replace_text",
        .family = "write",
        .description = "Replace exact literal text in one file on the Dezi, with a content "
                       "precondition and a reviewable diff.",
        .guidance = "The file is read and compared again right before the atomic replacement. "
                    "expectedSha256 from an earlier read detects intervening edits, refused as "
                    "precondition_failed; no operating-system compare-and-swap is promised. "
                    "oldText must match exactly once unless replaceAll is true.",
        .arguments = kReplaceTextArgs,
        .file_tool = FileTool::None,
        .relay_offered = true,
    },
    HandToolSpec{
        .runtime_properties = kStatPathRuntimeProps,
        .runtime_required = kStatPathRuntimeRequired,
        .runtime_description =
            "Report path metadata on the Dezi; missing paths return exists=false. Runtime returns "
            "the actual WorkspaceFs FileStat fields.",
        .result_contract = "tool,path,exists,type,bytes,kind,len,readonly,modified_unix_secs,"
                           "symlink_target; native retains mode,mtimeMs,linkTarget",
        .api_action = "stat_path",
        .capabilities = kStatPathCaps,
        .name = "stat_path",
        .family = "read",
        .description =
            "Report what one path on the Dezi is: type, size, timestamps, mode and symlink target.",
        .guidance = "A missing path answers exists false; a path the OS user may not inspect "
                    "answers path_permission_denied. The two are never conflated.",
        .arguments = kStatPathArgs,
        .file_tool = FileTool::StatPath,
        .relay_offered = true,
    },
    HandToolSpec{
        .runtime_properties = kSearchFilesRuntimeProps,
        .runtime_required = kSearchFilesRuntimeRequired,
        .runtime_description =
            "Search the bound workspace by file name (glob, pathGlob) and optionally content "
            "(pattern; mode literal or regex, ignoreCase, multiline). outputMode content, files or "
            "count; beforeContext/afterContext 0-100; limit 1-500 results; maxDepth 1-20; maxFiles "
            "1-5000; maxFileBytes 1-2097152; maxOutputBytes 1-6291456. Hidden entries, ignore "
            "files and VCS directories follow includeHidden, respectIgnore and includeVcs.",
        .result_contract =
            "tool,path,mode,outputMode,matches (path,line,column,text,before,after) or files or "
            "counts,complete,truncated,filesScanned,excludedDirectories,skipped,skippedTotal?,"
            "skippedByCode?",
        .api_action = "search_files",
        .capabilities = kSearchFilesCaps,
        .name = "search_files",
        .family = "read",
        .description = "Search a directory tree on the Dezi by file name and optionally by "
                       "content, returning paths and line positions.",
        .guidance =
            "Results are bounded and ordered, and an incomplete answer says how far it got. "
            "Symbolically linked directories are not entered. .git, .hg and .svn are left out and "
            "counted in excludedDirectories unless includeVcs. At most 20 skipped entries are "
            "itemised; a longer list adds skippedTotal and skippedByCode.",
        .arguments = kSearchFilesArgs,
        .file_tool = FileTool::SearchFiles,
        .relay_offered = true,
        .needs_unscoped = true,
    },
    HandToolSpec{
        .native_hidden = kExecControlNativeHidden,
        .native_enums = kExecControlNativeEnums,
        .native_description =
            "Follow a background command with action poll, waitMs 30000 and the last output "
            "offsets (sinceStdout, sinceStderr). Waiting wakes on new output or on completion and "
            "starts no shell; a quiet wait that answers running true is normal, so poll again.",
        .api_action = "exec_control",
        .capabilities = kExecControlCaps,
        .name = "exec_control",
        .family = "write",
        .description =
            "Continue a background command or retrieve captured output from an exec session.",
        .guidance =
            "poll replays bounded inline bytes; output reads the whole raw artifact by byte offset "
            "(base64 by default), also after exit, bound to the same lease, workspace and Dezi "
            "home, and completed artifacts expire after the advertised retention. Capture limits "
            "and failures are reported without stopping the command. Sessions started with a "
            "terminal or reattachable survive a Dezi restart and are listed with running null "
            "until their owner answers. stop targets only the owned process tree.",
        .arguments = kExecControlArgs,
        .file_tool = FileTool::None,
        .open_world = true,
        .relay_offered = true,
        .needs_unscoped = true,
    },
    HandToolSpec{
        .runtime_properties = kListFilesRuntimeProps,
        .runtime_required = kListFilesRuntimeRequired,
        .runtime_description = "List files below the bound workspace without following symlinks.",
        .result_contract = "path,entries,truncated",
        .capabilities = kListFilesCaps,
        .name = "list_files",
        .family = "read",
        .description = "List files below the bound workspace without following symlinks.",
        .guidance = "",
        .arguments = kListFilesArgs,
        .file_tool = FileTool::None,
        .needs_unscoped = true,
    },
    HandToolSpec{
        .runtime_properties = kReadImageRuntimeProps,
        .runtime_required = kReadImageRuntimeRequired,
        .runtime_description = "Read one workspace-relative PNG or JPEG as image content.",
        .result_contract = "path,mimeType,data (base64 image),bytes; projected as actual image "
                           "content for MCP/API",
        .api_action = "read_image",
        .capabilities = kReadImageCaps,
        .name = "read_image",
        .family = "read",
        .description = "Read one workspace-relative PNG or JPEG as image content.",
        .guidance = "",
        .arguments = kReadImageArgs,
        .file_tool = FileTool::ReadImage,
    },
    HandToolSpec{
        .runtime_properties = kReadPdfRuntimeProps,
        .runtime_required = kReadPdfRuntimeRequired,
        .runtime_description =
            "Read one PDF on the Dezi. action (required) is metadata, text or render; path is "
            "required. text reads page, or start_page to end_page, at most max_pages pages (1-100) "
            "and max_chars characters (1-1000000); render draws one page at render_width pixels "
            "(1-4096), at most max_pixels (1-16000000) and max_output_bytes (1-16777216) as PNG "
            "image content. max_bytes (1-67108864) bounds the file read; expected_source refuses a "
            "file that changed since an earlier read.",
        .result_contract =
            "tool,path,action,pageCount,metadata or pages (page,text,chars,truncated) or image "
            "(page,width,height,mimeType,bytes),source",
        .api_action = "read_pdf",
        .capabilities = kReadPdfCaps,
        .name = "read_pdf",
        .family = "read",
        .description =
            "Read one PDF on the Dezi. action (required) is metadata, text or render; path is "
            "required. text reads page, or start_page to end_page, at most max_pages pages (1-100) "
            "and max_chars characters (1-1000000); render draws one page at render_width pixels "
            "(1-4096), at most max_pixels (1-16000000) and max_output_bytes (1-16777216) as PNG "
            "image content. max_bytes (1-67108864) bounds the file read; expected_source refuses a "
            "file that changed since an earlier read.",
        .guidance = "",
        .arguments = kReadPdfArgs,
        .file_tool = FileTool::ReadPdf,
    },
    HandToolSpec{
        .runtime_properties = kReadDocumentRuntimeProps,
        .runtime_required = kReadDocumentRuntimeRequired,
        .runtime_description =
            "Read one Office document or spreadsheet (DOCX, PPTX, XLSX and similar) on the Dezi. "
            "action (required) is metadata, text, entries or verify; path is required. text pages "
            "through part (a slide, sheet or section, from 1) starting at unit start, at most "
            "max_units units (1-2000) and max_chars characters (1-1000000); sheet selects a "
            "spreadsheet sheet by name; max_bytes (1-67108864) bounds the file read; "
            "expected_source refuses a file that changed since an earlier read.",
        .result_contract = "tool,path,action,format,metadata or parts/entries "
                           "(part,name,units,text,truncated) or verification,source",
        .api_action = "read_document",
        .capabilities = kReadDocumentCaps,
        .name = "read_document",
        .family = "read",
        .description =
            "Read one Office document or spreadsheet (DOCX, PPTX, XLSX and similar) on the Dezi. "
            "action (required) is metadata, text, entries or verify; path is required. text pages "
            "through part (a slide, sheet or section, from 1) starting at unit start, at most "
            "max_units units (1-2000) and max_chars characters (1-1000000); sheet selects a "
            "spreadsheet sheet by name; max_bytes (1-67108864) bounds the file read; "
            "expected_source refuses a file that changed since an earlier read.",
        .guidance = "",
        .arguments = kReadDocumentArgs,
        .file_tool = FileTool::ReadDocument,
    },
    HandToolSpec{
        .runtime_properties = kReadProjectRulesRuntimeProps,
        .runtime_required = kReadProjectRulesRuntimeRequired,
        .runtime_description = "Read project instruction files for one CLI family (codex, claude, "
                               "grok, gemini, kimi) under the authorized workspace.",
        .result_contract = "files, effective rules, sources, scopes and truncation metadata",
        .capabilities = kReadProjectRulesCaps,
        .name = "read_project_rules",
        .family = "read",
        .description = "Read project instruction files for one CLI family (codex, claude, grok, "
                       "gemini, kimi) under the authorized workspace.",
        .guidance = "",
        .arguments = kReadProjectRulesArgs,
        .file_tool = FileTool::None,
        .needs_unscoped = true,
    },
    HandToolSpec{
        .runtime_properties = kRunCommandRuntimeProps,
        .runtime_required = kRunCommandRuntimeRequired,
        .runtime_description =
            "Start a command owned by this run on the Dezi: command (required) with optional args "
            "as argv, in the bound workspace. waitMs bounds how long the call waits for the "
            "command to finish before returning its commandId and the output so far; continue with "
            "read_command, write_stdin and stop_command.",
        .result_contract = "commandId,state,exitCode,stdout,stderr,byte offsets,input,stdinOpen",
        .capabilities = kRunCommandCaps,
        .name = "run_command",
        .family = "write",
        .description =
            "Start a command owned by this run on the Dezi: command (required) with optional args "
            "as argv, in the bound workspace. waitMs bounds how long the call waits for the "
            "command to finish before returning its commandId and the output so far; continue with "
            "read_command, write_stdin and stop_command.",
        .guidance = "",
        .arguments = kRunCommandArgs,
        .file_tool = FileTool::None,
        .open_world = true,
        .needs_unscoped = true,
    },
    HandToolSpec{
        .runtime_properties = kReadCommandRuntimeProps,
        .runtime_required = kReadCommandRuntimeRequired,
        .runtime_description =
            "Read incremental stdout/stderr of a command started by this run. Positions are byte "
            "offsets; waitMs is a bounded wait for more output.",
        .result_contract = "commandId,state,exitCode,stdout,stderr,byte offsets and EOF flags",
        .capabilities = kReadCommandCaps,
        .name = "read_command",
        .family = "write",
        .description = "Read incremental stdout/stderr of a command started by this run. Positions "
                       "are byte offsets; waitMs is a bounded wait for more output.",
        .guidance = "",
        .arguments = kReadCommandArgs,
        .file_tool = FileTool::None,
        .open_world = true,
        .needs_unscoped = true,
    },
    HandToolSpec{
        .runtime_properties = kWriteStdinRuntimeProps,
        .runtime_required = kWriteStdinRuntimeRequired,
        .runtime_description = "Write to the persistent pipe stdin of a command started by this "
                               "run. eof closes the pipe. Not a PTY.",
        .result_contract = "commandId,state,input,stdinOpen and output cursors",
        .capabilities = kWriteStdinCaps,
        .name = "write_stdin",
        .family = "write",
        .description = "Write to the persistent pipe stdin of a command started by this run. eof "
                       "closes the pipe. Not a PTY.",
        .guidance = "",
        .arguments = kWriteStdinArgs,
        .file_tool = FileTool::None,
        .open_world = true,
        .needs_unscoped = true,
    },
    HandToolSpec{
        .runtime_properties = kStopCommandRuntimeProps,
        .runtime_required = kStopCommandRuntimeRequired,
        .runtime_description = "Stop a command started by this run using the owned process group.",
        .result_contract = "commandId,state,exitCode and final captured output",
        .capabilities = kStopCommandCaps,
        .name = "stop_command",
        .family = "write",
        .description = "Stop a command started by this run using the owned process group.",
        .guidance = "",
        .arguments = kStopCommandArgs,
        .file_tool = FileTool::None,
        .open_world = true,
        .needs_unscoped = true,
    },
    HandToolSpec{
        .runtime_properties = kFileWatchRuntimeProps,
        .runtime_required = kFileWatchRuntimeRequired,
        .runtime_description =
            "Watch files on the Dezi natively. action (required) is start, next or unsubscribe. "
            "start watches path (recursive optional) and returns a subscription_id; next waits at "
            "most timeout_ms (0-4000) for up to max_events changes (1-256); unsubscribe ends the "
            "subscription.",
        .result_contract = "subscription_id or events (path,kind,time) with dropped and complete "
                           "flags; unsubscribe confirmation",
        .api_action = "file_watch",
        .capabilities = kFileWatchCaps,
        .name = "file_watch",
        .family = "read",
        .description = "Watch files on the Dezi natively. action (required) is start, next or "
                       "unsubscribe. start watches path (recursive optional) and returns a "
                       "subscription_id; next waits at most timeout_ms (0-4000) for up to "
                       "max_events changes (1-256); unsubscribe ends the subscription.",
        .guidance = "",
        .arguments = kFileWatchArgs,
        .file_tool = FileTool::FileWatch,
    },
    HandToolSpec{
        .runtime_properties = kBrowserConnectRuntimeProps,
        .runtime_required = kBrowserConnectRuntimeRequired,
        .runtime_description =
            "Connect to an existing browser on the Dezi without launching one: via extension (the "
            "person's browser through the browser extension, optionally naming browser) or via "
            "debugging (a DevTools endpoint). timeout_ms is 0-120000. Returns a browser handle.",
        .result_contract = "browser_id,owned=false,pid=null,via,browser?,endpoint?,extension?",
        .api_action = "browser_connect",
        .capabilities = kBrowserConnectCaps,
        .name = "browser_connect",
        .family = "read",
        .description =
            "Connect to an existing browser on the Dezi without launching one: via extension (the "
            "person's browser through the browser extension, optionally naming browser) or via "
            "debugging (a DevTools endpoint). timeout_ms is 0-120000. Returns a browser handle.",
        .guidance = "",
        .arguments = kBrowserConnectArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kBrowserLaunchRuntimeProps,
        .runtime_required = kBrowserLaunchRuntimeRequired,
        .runtime_description =
            "Launch a browser owned by the Dezi: executable and profile optional, profile_parent "
            "bounds where profiles may lie, headless optional; timeout_ms is 0-120000. Returns a "
            "browser handle with the process id.",
        .result_contract = "browser_id,pid,owned,persistent?,reused?,profile?",
        .api_action = "browser_launch",
        .capabilities = kBrowserLaunchCaps,
        .name = "browser_launch",
        .family = "write",
        .description = "Launch a browser owned by the Dezi: executable and profile optional, "
                       "profile_parent bounds where profiles may lie, headless optional; "
                       "timeout_ms is 0-120000. Returns a browser handle with the process id.",
        .guidance = "",
        .arguments = kBrowserLaunchArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kBrowserPageRuntimeProps,
        .runtime_required = kBrowserPageRuntimeRequired,
        .runtime_description = "Attach to exactly one discovered page target_id of this browser "
                               "handle. Returns a page handle bound to this run/binding.",
        .result_contract = "page_id,target_id,browser_id",
        .api_action = "browser_page",
        .capabilities = kBrowserPageCaps,
        .name = "browser_page",
        .family = "read",
        .description = "Attach to exactly one discovered page target_id of this browser handle. "
                       "Returns a page handle bound to this run/binding.",
        .guidance = "",
        .arguments = kBrowserPageArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kBrowserReadRuntimeProps,
        .runtime_required = kBrowserReadRuntimeRequired,
        .runtime_description =
            "Observe a browser or page handle without changing it. action (required) is targets, "
            "frames, snapshot, dom, ax, screenshot, network, response_body or wait; browser_id or "
            "page_id selects the handle and options carries the action's parameters.",
        .result_contract = "actual targets/frames/DOM/AX or bytes; screenshot MCP image content; "
                           "wait acknowledged state",
        .api_action = "browser_read",
        .capabilities = kBrowserReadCaps,
        .name = "browser_read",
        .family = "read",
        .description =
            "Observe a browser or page handle without changing it. action (required) is targets, "
            "frames, snapshot, dom, ax, screenshot, network, response_body or wait; browser_id or "
            "page_id selects the handle and options carries the action's parameters.",
        .guidance = "",
        .arguments = kBrowserReadArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kBrowserActRuntimeProps,
        .runtime_required = kBrowserActRuntimeRequired,
        .runtime_description =
            "Operate a browser or page handle. action (required) is open_tab, close_tab, close, "
            "navigate, back, forward, reload, click, hover, input, select, check, fill_form, key, "
            "scroll, drag, evaluate, dialog or advance; browser_id, page_id or subscription_id "
            "selects the handle and options carries the action's parameters. A time-out may leave "
            "the effect unknown.",
        .result_contract =
            "actual CDP acknowledgement/navigation/evaluation; timeouts may have unknown effects",
        .api_action = "browser_act",
        .capabilities = kBrowserActCaps,
        .name = "browser_act",
        .family = "write",
        .description = "Operate a browser or page handle. action (required) is open_tab, "
                       "close_tab, close, navigate, back, forward, reload, click, hover, input, "
                       "select, check, fill_form, key, scroll, drag, evaluate, dialog or advance; "
                       "browser_id, page_id or subscription_id selects the handle and options "
                       "carries the action's parameters. A time-out may leave the effect unknown.",
        .guidance = "",
        .arguments = kBrowserActArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kBrowserWatchRuntimeProps,
        .runtime_required = kBrowserWatchRuntimeRequired,
        .runtime_description =
            "Follow browser events of a page handle. action (required) is diagnostics, dialogs, "
            "next or unsubscribe; next waits at most timeout_ms (0-120000) on subscription_id.",
        .result_contract = "subscription_id or typed browser event; unsubscribe confirmation",
        .api_action = "browser_watch",
        .capabilities = kBrowserWatchCaps,
        .name = "browser_watch",
        .family = "read",
        .description =
            "Follow browser events of a page handle. action (required) is diagnostics, dialogs, "
            "next or unsubscribe; next waits at most timeout_ms (0-120000) on subscription_id.",
        .guidance = "",
        .arguments = kBrowserWatchArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kBrowserUploadRuntimeProps,
        .runtime_required = kBrowserUploadRuntimeRequired,
        .runtime_description =
            "Upload files from the Dezi into a page's file input: page_id, target (the element) "
            "and paths are required; each path needs file read permission on the Dezi.",
        .result_contract = "uploaded files name,size,type",
        .api_action = "browser_upload",
        .capabilities = kBrowserUploadCaps,
        .name = "browser_upload",
        .family = "write",
        .description =
            "Upload files from the Dezi into a page's file input: page_id, target (the element) "
            "and paths are required; each path needs file read permission on the Dezi.",
        .guidance = "",
        .arguments = kBrowserUploadArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kBrowserDownloadRuntimeProps,
        .runtime_required = kBrowserDownloadRuntimeRequired,
        .runtime_description =
            "Follow downloads of a browser handle. action (required) is start, next or "
            "unsubscribe; start saves into directory on the Dezi (file write permission needed) "
            "and returns a subscription_id; next waits at most timeout_ms (0-120000).",
        .result_contract = "subscription_id or guid,url,suggested_filename,path,bytes; no remote "
                           "local-path artifact fiction",
        .api_action = "browser_download",
        .capabilities = kBrowserDownloadCaps,
        .name = "browser_download",
        .family = "write",
        .description =
            "Follow downloads of a browser handle. action (required) is start, next or "
            "unsubscribe; start saves into directory on the Dezi (file write permission needed) "
            "and returns a subscription_id; next waits at most timeout_ms (0-120000).",
        .guidance = "",
        .arguments = kBrowserDownloadArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kBrowserTabsRuntimeProps,
        .runtime_required = kBrowserTabsRuntimeRequired,
        .runtime_description =
            "Manage the tabs of the person's browser through the extension. action (required) is "
            "list, displays, hide, stash, show, discard, keep_alive, open, close, park, restore, "
            "forget, name, settings, categories, categorize, keep_signed_in, preview or "
            "install_extension; tab_ref or tab_refs select tabs, profile and url apply where the "
            "action needs them, options carries the rest.",
        .result_contract = "actual tabs (tab_ref,title,url,state,category) or displays, settings "
                           "and categories; action acknowledgement",
        .api_action = "browser_tabs",
        .capabilities = kBrowserTabsCaps,
        .name = "browser_tabs",
        .family = "read",
        .description =
            "Manage the tabs of the person's browser through the extension. action (required) is "
            "list, displays, hide, stash, show, discard, keep_alive, open, close, park, restore, "
            "forget, name, settings, categories, categorize, keep_signed_in, preview or "
            "install_extension; tab_ref or tab_refs select tabs, profile and url apply where the "
            "action needs them, options carries the rest.",
        .guidance = "",
        .arguments = kBrowserTabsArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kHttpSseRuntimeProps,
        .runtime_required = kHttpSseRuntimeRequired,
        .runtime_description =
            "Native HTTP server-sent events on the Dezi: action start (url, method, headers, body, "
            "options) returns a subscription_id; next waits at most timeout_ms (0-4000) for up to "
            "max_events (1-128) events within max_bytes (1-8388608), max_event_bytes (1-1048576) "
            "and max_queue_bytes (1-8388608); unsubscribe closes. No reconnect or replay.",
        .result_contract = "subscription_id,status,headers or events (event,data,id,retry) with "
                           "bytes and closed flags; unsubscribe confirmation",
        .api_action = "http_sse",
        .capabilities = kHttpSseCaps,
        .name = "http_sse",
        .family = "write",
        .description = "Read a native HTTP SSE connection on the selected Dezi using "
                       "start/next/unsubscribe; no reconnect or request replay.",
        .guidance = "",
        .arguments = kHttpSseArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kWebsocketRuntimeProps,
        .runtime_required = kWebsocketRuntimeRequired,
        .runtime_description =
            "Native WebSocket on the Dezi: action connect (url, headers, subprotocols) returns a "
            "subscription_id; send writes message; next waits at most timeout_ms (0-120000) for up "
            "to max_messages (1-128) within max_bytes (1-8388608), max_message_bytes (1-1048576) "
            "and max_queue_bytes (1-8388608); close ends it. No replay or reconnect.",
        .result_contract = "subscription_id,protocol or messages (type,data,bytes) with closed, "
                           "code and reason; close confirmation",
        .api_action = "websocket",
        .capabilities = kWebsocketCaps,
        .name = "websocket",
        .family = "write",
        .description = "Connect, send, read and close a native WebSocket owned by the selected "
                       "Dezi/run/lease; no replay or reconnect.",
        .guidance = "",
        .arguments = kWebsocketArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kExternalMcpRuntimeProps,
        .runtime_required = kExternalMcpRuntimeRequired,
        .runtime_description =
            "Configured MCP servers (stdio or Streamable HTTP) on the selected Dezi: action "
            "list_tools, call_tool (tool, arguments), list_resources (cursor, templates), "
            "read_resource (uri) or close on server (required); timeout_ms 1-30000. Only granted "
            "servers, tools and resources are reachable.",
        .result_contract = "actual MCP tools, resources, templates, call results or resource "
                           "contents with nextCursor; close confirmation",
        .api_action = "external_mcp",
        .capabilities = kExternalMcpCaps,
        .name = "external_mcp",
        .family = "write",
        .description =
            "Use configured stdio or Streamable HTTP MCP tools/resources on the selected Dezi.",
        .guidance =
            "close releases only this Dezi, run or lease's connection (its stdio child or HTTP "
            "session), also after authorization was withdrawn, and undoes no tool effect.",
        .arguments = kExternalMcpArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kCodeQueryRuntimeProps,
        .runtime_required = kCodeQueryRuntimeRequired,
        .runtime_description =
            "Configured language servers on the selected Dezi: action diagnostics, definition, "
            "references, document_symbols, workspace_symbols, hover, prepare_rename, rename or "
            "close on server (required); path, line and character (0-based) locate the symbol, "
            "new_name renames, query searches; wait_ms 0-3000, timeout_ms 1-30000.",
        .result_contract = "actual language-server diagnostics, locations, symbols, hover text or "
                           "workspace edits; close confirmation",
        .api_action = "code_query",
        .capabilities = kCodeQueryCaps,
        .name = "code_query",
        .family = "read",
        .description =
            "Read code semantics from a configured language server on the selected Dezi.",
        .guidance =
            "Without a configured and authorized language server the tool is absent and the others "
            "remain. close may release owned resources after permission withdrawal.",
        .arguments = kCodeQueryArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kHttpRequestRuntimeProps,
        .runtime_required = kHttpRequestRuntimeRequired,
        .runtime_description = "Send one HTTP request from the Dezi to url (required): method "
                               "defaults to GET, headers and body optional, response and options "
                               "bound what is read. The origin must be granted.",
        .result_contract =
            "status,statusText,headers,body (text or base64),bytes,truncated,url,redirected",
        .api_action = "http_request",
        .capabilities = kHttpRequestCaps,
        .name = "http_request",
        .family = "write",
        .description = "Send one HTTP request from the Dezi to url (required): method defaults to "
                       "GET, headers and body optional, response and options bound what is read. "
                       "The origin must be granted.",
        .guidance = "",
        .arguments = kHttpRequestArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kHttpUploadRuntimeProps,
        .runtime_required = kHttpUploadRuntimeRequired,
        .runtime_description =
            "Upload a file from the Dezi to url (required) over HTTP: upload (required) names the "
            "file and how it is sent, method, headers, response and options optional. The origin "
            "must be granted and the file readable.",
        .result_contract = "status,statusText,headers,body,bytes,uploaded (path,bytes,sha256),url",
        .api_action = "http_upload",
        .capabilities = kHttpUploadCaps,
        .name = "http_upload",
        .family = "write",
        .description = "Upload a file from the Dezi to url (required) over HTTP: upload (required) "
                       "names the file and how it is sent, method, headers, response and options "
                       "optional. The origin must be granted and the file readable.",
        .guidance = "",
        .arguments = kHttpUploadArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kHttpDownloadRuntimeProps,
        .runtime_required = kHttpDownloadRuntimeRequired,
        .runtime_description =
            "Download url (required) over HTTP into path (required) on the Dezi: method, headers "
            "and options optional. The origin must be granted and the path writable.",
        .result_contract = "status,statusText,headers,path,bytes,sha256,url",
        .api_action = "http_download",
        .capabilities = kHttpDownloadCaps,
        .name = "http_download",
        .family = "write",
        .description =
            "Download url (required) over HTTP into path (required) on the Dezi: method, headers "
            "and options optional. The origin must be granted and the path writable.",
        .guidance = "",
        .arguments = kHttpDownloadArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kDesktopReadRuntimeProps,
        .runtime_required = kDesktopReadRuntimeRequired,
        .runtime_description =
            "Observe the desktop of the Dezi. action (required) is permissions, applications, "
            "application, windows, displays, select_window, ax_application, ax_window, ax_read, "
            "ax_children, ax_find, ax_actions, ax_at_point, clipboard or release; target or "
            "handle_id selects the element and options carries the action's parameters.",
        .result_contract = "actual permissions, applications, windows, displays, accessibility "
                           "elements (handle_id,role,title,value,frame,actions) or clipboard",
        .api_action = "desktop_read",
        .capabilities = kDesktopReadCaps,
        .name = "desktop_read",
        .family = "read",
        .description =
            "Observe the desktop of the Dezi. action (required) is permissions, applications, "
            "application, windows, displays, select_window, ax_application, ax_window, ax_read, "
            "ax_children, ax_find, ax_actions, ax_at_point, clipboard or release; target or "
            "handle_id selects the element and options carries the action's parameters.",
        .guidance = "",
        .arguments = kDesktopReadArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kDesktopActRuntimeProps,
        .runtime_required = kDesktopActRuntimeRequired,
        .runtime_description =
            "Operate the desktop of the Dezi. action (required) is launch, activate, move_window, "
            "resize_window, raise_window, ax_perform, ax_set_text, ax_focus, type_text, press_key, "
            "move_mouse, click, scroll, drag, background_click, choose_file, clipboard or "
            "request_grants; target or handle_id selects the element and options carries the "
            "action's parameters.",
        .result_contract = "actual acknowledgement of the effect with the resolved target and "
                           "handle_id; grants requested",
        .api_action = "desktop_act",
        .capabilities = kDesktopActCaps,
        .name = "desktop_act",
        .family = "write",
        .description = "Operate the desktop of the Dezi. action (required) is launch, activate, "
                       "move_window, resize_window, raise_window, ax_perform, ax_set_text, "
                       "ax_focus, type_text, press_key, move_mouse, click, scroll, drag, "
                       "background_click, choose_file, clipboard or request_grants; target or "
                       "handle_id selects the element and options carries the action's parameters.",
        .guidance = "",
        .arguments = kDesktopActArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kDesktopCaptureRuntimeProps,
        .runtime_required = kDesktopCaptureRuntimeRequired,
        .runtime_description =
            "Capture the screen of the Dezi as PNG image content. action (required) is window, "
            "display or all_displays; target or handle_id selects the window or display and "
            "options carries the capture parameters.",
        .result_contract = "MCP image/png content blocks plus structuredContent with actual "
                           "capture metadata; specific screen_capture permission/native error",
        .api_action = "desktop_capture",
        .capabilities = kDesktopCaptureCaps,
        .name = "desktop_capture",
        .family = "read",
        .description = "Capture the screen of the Dezi as PNG image content. action (required) is "
                       "window, display or all_displays; target or handle_id selects the window or "
                       "display and options carries the capture parameters.",
        .guidance = "",
        .arguments = kDesktopCaptureArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
    HandToolSpec{
        .runtime_properties = kWriteBytesRuntimeProps,
        .runtime_required = kWriteBytesRuntimeRequired,
        .runtime_description =
            "Write raw bytes to one file on the Dezi: path and bytes (an array of byte values "
            "0-255) are required; the file is replaced atomically.",
        .result_contract = "tool,path,bytes (actual byte count)",
        .api_action = "write_bytes",
        .capabilities = kWriteBytesCaps,
        .name = "write_bytes",
        .family = "write",
        .description = "Write raw bytes to one file on the Dezi: path and bytes (an array of byte "
                       "values 0-255) are required; the file is replaced atomically.",
        .guidance = "",
        .arguments = kWriteBytesArgs,
        .file_tool = FileTool::WriteBytes,
    },
    HandToolSpec{
        .runtime_properties = kApplyPatchRuntimeProps,
        .runtime_required = kApplyPatchRuntimeRequired,
        .runtime_description = "Apply a strict unified diff (patch, required) to files on the "
                               "Dezi; every hunk must match exactly or nothing is changed.",
        .result_contract = "tool,files (path,operation,hunks,bytes) and applied flag",
        .api_action = "apply_patch",
        .capabilities = kApplyPatchCaps,
        .name = "apply_patch",
        .family = "write",
        .description = "Apply a strict unified diff (patch, required) to files on the Dezi; every "
                       "hunk must match exactly or nothing is changed.",
        .guidance = "",
        .arguments = kApplyPatchArgs,
        .file_tool = FileTool::ApplyPatch,
    },
    HandToolSpec{
        .runtime_properties = kReadBytesRuntimeProps,
        .runtime_required = kReadBytesRuntimeRequired,
        .runtime_description = "Read raw bytes at offset (default 0), at most max_len bytes "
                               "(default 65536). Never decodes UTF-8.",
        .result_contract = "tool,path,offset,total_len,bytes (array of byte values),length,eof",
        .api_action = "read_bytes",
        .capabilities = kReadBytesCaps,
        .name = "read_bytes",
        .family = "read",
        .description = "Read raw bytes at offset (default 0), at most max_len bytes (default "
                       "65536). Never decodes UTF-8.",
        .guidance = "",
        .arguments = kReadBytesArgs,
        .file_tool = FileTool::ReadBytes,
    },
    HandToolSpec{
        .runtime_properties = kMkdirRuntimeProps,
        .runtime_required = kMkdirRuntimeRequired,
        .runtime_description =
            "Create a directory and missing parents; an existing real directory is unchanged.",
        .result_contract = "tool,path",
        .api_action = "mkdir",
        .capabilities = kMkdirCaps,
        .name = "mkdir",
        .family = "write",
        .description =
            "Create a directory and missing parents; an existing real directory is unchanged.",
        .guidance = "",
        .arguments = kMkdirArgs,
        .file_tool = FileTool::Mkdir,
    },
    HandToolSpec{
        .runtime_properties = kCopyRuntimeProps,
        .runtime_required = kCopyRuntimeRequired,
        .runtime_description = "Copy an entry from from to to (both required); requires read on "
                               "the source and write on the destination. overwrite defaults false.",
        .result_contract = "tool,from,to",
        .api_action = "copy",
        .capabilities = kCopyCaps,
        .name = "copy",
        .family = "write",
        .description = "Copy an entry from from to to (both required); requires read on the source "
                       "and write on the destination. overwrite defaults false.",
        .guidance = "",
        .arguments = kCopyArgs,
        .file_tool = FileTool::Copy,
    },
    HandToolSpec{
        .runtime_properties = kMovePathRuntimeProps,
        .runtime_required = kMovePathRuntimeRequired,
        .runtime_description =
            "Rename an entry/tree; requires write on source and destination. overwrite defaults "
            "false. Cross-device moves fail without copy/delete.",
        .result_contract = "tool,from,to",
        .api_action = "move_path",
        .capabilities = kMovePathCaps,
        .name = "move_path",
        .family = "write",
        .description = "Rename an entry/tree; requires write on source and destination. overwrite "
                       "defaults false. Cross-device moves fail without copy/delete.",
        .guidance = "",
        .arguments = kMovePathArgs,
        .file_tool = FileTool::MovePath,
    },
    HandToolSpec{
        .runtime_properties = kRemoveRuntimeProps,
        .runtime_required = kRemoveRuntimeRequired,
        .runtime_description =
            "Remove an entry; recursive defaults false. Links are removed without touching "
            "targets. Recursive IO failure may leave partial removal.",
        .result_contract = "tool,path",
        .api_action = "remove",
        .capabilities = kRemoveCaps,
        .name = "remove",
        .family = "write",
        .description = "Remove an entry; recursive defaults false. Links are removed without "
                       "touching targets. Recursive IO failure may leave partial removal.",
        .guidance = "",
        .arguments = kRemoveArgs,
        .file_tool = FileTool::Remove,
    },
    HandToolSpec{
        .runtime_properties = kReadNotebookRuntimeProps,
        .runtime_required = kReadNotebookRuntimeRequired,
        .runtime_description =
            "Read Notebook cells, metadata, outputs and format versions without starting a kernel.",
        .result_contract =
            "tool,path,nbformat,nbformat_minor,metadata,cells "
            "(index,cell_type,source,id,metadata,outputs,execution_count,attachments)",
        .api_action = "read_notebook",
        .capabilities = kReadNotebookCaps,
        .name = "read_notebook",
        .family = "read",
        .description =
            "Read Notebook cells, metadata, outputs and format versions without starting a kernel.",
        .guidance = "",
        .arguments = kReadNotebookArgs,
        .file_tool = FileTool::ReadNotebook,
    },
    HandToolSpec{
        .runtime_properties = kInsertNotebookCellRuntimeProps,
        .runtime_required = kInsertNotebookCellRuntimeRequired,
        .runtime_description =
            "Insert a zero-indexed Notebook cell. Preserve other cells/fields and allocate a "
            "unique cell id when the existing format requires it.",
        .result_contract = "tool,path,index",
        .api_action = "insert_notebook_cell",
        .capabilities = kInsertNotebookCellCaps,
        .name = "insert_notebook_cell",
        .family = "write",
        .description = "Insert a zero-indexed Notebook cell. Preserve other cells/fields and "
                       "allocate a unique cell id when the existing format requires it.",
        .guidance = "",
        .arguments = kInsertNotebookCellArgs,
        .file_tool = FileTool::InsertNotebookCell,
    },
    HandToolSpec{
        .runtime_properties = kReplaceNotebookCellRuntimeProps,
        .runtime_required = kReplaceNotebookCellRuntimeRequired,
        .runtime_description = "Replace one zero-indexed Notebook cell: path, index and source are "
                               "required, cell_type keeps the existing type when omitted; other "
                               "cells, metadata and format versions are preserved.",
        .result_contract = "tool,path,index",
        .api_action = "replace_notebook_cell",
        .capabilities = kReplaceNotebookCellCaps,
        .name = "replace_notebook_cell",
        .family = "write",
        .description = "Replace one zero-indexed Notebook cell: path, index and source are "
                       "required, cell_type keeps the existing type when omitted; other cells, "
                       "metadata and format versions are preserved.",
        .guidance = "",
        .arguments = kReplaceNotebookCellArgs,
        .file_tool = FileTool::ReplaceNotebookCell,
    },
    HandToolSpec{
        .runtime_properties = kDeleteNotebookCellRuntimeProps,
        .runtime_required = kDeleteNotebookCellRuntimeRequired,
        .runtime_description = "Delete one zero-indexed Notebook cell; preserve other cells, "
                               "metadata and format versions.",
        .result_contract = "tool,path,index",
        .api_action = "delete_notebook_cell",
        .capabilities = kDeleteNotebookCellCaps,
        .name = "delete_notebook_cell",
        .family = "write",
        .description = "Delete one zero-indexed Notebook cell; preserve other cells, metadata and "
                       "format versions.",
        .guidance = "",
        .arguments = kDeleteNotebookCellArgs,
        .file_tool = FileTool::DeleteNotebookCell,
    },
    HandToolSpec{
        .api_action = "app_manage",
        .capabilities = kAppManageCaps,
        .name = "app_manage",
        .family = "write",
        .description =
            "Manage applications on the Dezi through the platform's package managers. action "
            "(required) is channels, list, search, query, install, upgrade or uninstall; id or "
            "query names the package, channel chooses the manager (auto by default), scope is user "
            "(default) or machine, version pins a version, purge_data and dry_run are optional.",
        .guidance =
            "Channels per platform: brew cask then brew on macOS, winget on Windows, flatpak for "
            "the user or the system managers on Linux. User scope is the default and needs no "
            "elevation; machine scope goes through the platform's elevation, never a password "
            "typed or stored. purge_data also removes the application's data; dry_run reports "
            "without changing anything. Long operations run as background sessions followed with "
            "exec_control. The tool needs an owner route or a process grant, like exec.",
        .arguments = kAppManageArgs,
        .file_tool = FileTool::None,
        .open_world = true,
        .relay_offered = true,
        .needs_unscoped = true,
    },
    HandToolSpec{
        .api_action = "resource_search",
        .capabilities = kResourceSearchCaps,
        .name = "resource_search",
        .family = "read",
        .description =
            "Search this device's resource catalog by rule: query, kinds, layer (L2 or L3) and "
            "capabilities filter, limit is 1-20. Returns resource cards; a card grants nothing.",
        .guidance =
            "Answers use the device resource discovery \"orrery.resource-catalog.v1\" with device "
            "scope and cards \"orrery.resource-card.v1\"; a Skill's text is returned up to 256 "
            "KiB. Ranking is by rule and calls no model, and a card grants nothing. The Task's own "
            "plans, sub-DAGs and library Skills live in the Orrery Cloud and are searched with "
            "\"devazuziv res search\" and \"devazuziv res get\" with --task.",
        .arguments = kResourceSearchArgs,
        .file_tool = FileTool::None,
        .relay_offered = true,
        .needs_unscoped = true,
    },
    HandToolSpec{
        .api_action = "resource_get",
        .capabilities = kResourceGetCaps,
        .name = "resource_get",
        .family = "read",
        .description = "Read one card of this device's resource catalog by the id resource_search "
                       "returned; for a Skill, also its full text to follow.",
        .guidance =
            "Answers use the device resource discovery \"orrery.resource-catalog.v1\" with device "
            "scope and cards \"orrery.resource-card.v1\"; a Skill's text is returned up to 256 "
            "KiB. Ranking is by rule and calls no model, and a card grants nothing. The Task's own "
            "plans, sub-DAGs and library Skills live in the Orrery Cloud and are searched with "
            "\"devazuziv res search\" and \"devazuziv res get\" with --task.",
        .arguments = kResourceGetArgs,
        .file_tool = FileTool::None,
        .relay_offered = true,
        .needs_unscoped = true,
    },
    HandToolSpec{
        .api_action = "agent_sessions",
        .capabilities = kAgentSessionsCaps,
        .name = "agent_sessions",
        .family = "read",
        .description =
            "Read and publish agent context on this device. action is entry, list, summary, trace, "
            "read, publish or export; scope is session, memory, private or dag; agent, sessionId, "
            "account, query, cwd and since select sessions, limit (1-1000), from, turns (1-60) and "
            "maxChars (80-8000) bound the answer.",
        .guidance = "Actions entry, list, summary, trace, read, publish and export over the scopes "
                    "session, memory, private and dag; answers are bounded by limit, turns and "
                    "maxChars. Callers that are neither the device owner's Brains nor an owner "
                    "route are refused with agent_sessions_owner_only.",
        .arguments = kAgentSessionsArgs,
        .file_tool = FileTool::None,
        .relay_offered = true,
    },
    HandToolSpec{
        .capabilities = kHandBatchCaps,
        .name = "hand_batch",
        .family = "read",
        .description = "Run 1-50 Dezi tool calls in order on the Dezi in one round trip and return "
                       "per-step results.",
        .guidance =
            "Each step is authorized as a single call. The batch stops at the first failure unless "
            "continueOnError (later steps not_run). Waits are at most 10000 ms each and 60000 ms "
            "in all. Over-large step results are replaced by size and sha256 and marked truncated. "
            "${steps[N].key} references an earlier step's result; a reference to a failed step or "
            "a missing key fails with batch_reference_invalid.",
        .arguments = kHandBatchArgs,
        .file_tool = FileTool::None,
        .open_world = true,
    },
}};

std::span<const HandToolSpec> hand_tool_table() {
  return kHandToolTable;
}

}  // namespace orrery_protocol::hand
