#pragma once
// The request readers of the local service: a JSON body (content type, syntax, size), typed
// bodies with their required members, record bodies read with the key path named in each
// refusal, and query strings. A refusal is the whole answer, given before the handler does any
// work.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "http_server/request.hpp"
#include "orrery_client/http/answer.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace orrery_client::http {

inline constexpr std::size_t kBodyLimit = 2097152;
inline constexpr std::string_view kUnsupportedMediaText =
    "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kJsonSyntaxText = "Failed to parse the request body as JSON";
inline constexpr std::string_view kJsonDataText =
    "Failed to deserialize the JSON body into the target type";
inline constexpr std::string_view kBodyTooLargeText = "Failed to buffer the request body";
inline constexpr std::string_view kLengthLimitText = "length limit exceeded";
inline constexpr std::string_view kQueryText = "Failed to deserialize query string";

// The body of /v1/fs/list and /v1/fs/read.
struct PathBody {
  std::string path;  // absent reads as empty
};
// The body of /v1/fs/write.
struct WriteBody {
  std::string path;
  std::string content;  // absent reads as empty
};
// The body of POST /v1/commands.
struct CommandBody {
  std::vector<std::string> argv;
  std::optional<std::string> cwd;
};

// The body as any JSON value: 415 without a JSON content type, 400 for bad JSON.
[[nodiscard]] std::expected<nlohmann::json, Answer> read_json(const http_server::Request& request);
// Typed bodies: as read_json, then 422 for a missing or mistyped member or a repeated key.
[[nodiscard]] std::expected<PathBody, Answer> read_path_body(const http_server::Request& request);
[[nodiscard]] std::expected<WriteBody, Answer> read_write_body(const http_server::Request& request);
[[nodiscard]] std::expected<CommandBody, Answer> read_command_body(
    const http_server::Request& request);
// Whether a record body may be read: 415 without a JSON content type (application/json or an
// application subtype ending in +json), 413 for a body over kBodyLimit bytes.
[[nodiscard]] std::expected<void, Answer> admit_record_body(const http_server::Request& request);
// The answer to a record body the reader refused: 422 for JSON that does not fit the record,
// 400 for text that is not one JSON value; the failure's text (path, message, position) follows
// the lead text and ": ".
[[nodiscard]] Answer record_body_refusal(const workflow_protocol::codec::ReadError& error);

// A request body read into record T (one that declares its codec table) by the path-tracked
// reader, object or positional array form; refusals as admit_record_body and
// record_body_refusal give them.
template <typename T>
[[nodiscard]] std::expected<T, Answer> read_record_body(const http_server::Request& request) {
  if (auto admitted = admit_record_body(request); !admitted) {
    return std::unexpected(std::move(admitted.error()));
  }
  auto record = workflow_protocol::codec::read_text<T>(request.body,
                                                       workflow_protocol::codec::Paths::Tracked);
  if (!record) {
    return std::unexpected(record_body_refusal(record.error()));
  }
  return std::move(*record);
}

// The query string as a map of names to texts; 400 for a malformed one.
[[nodiscard]] std::expected<std::map<std::string, std::string>, Answer> read_query(
    const http_server::Request& request);

}  // namespace orrery_client::http
