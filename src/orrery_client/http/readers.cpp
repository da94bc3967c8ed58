#include "orrery_client/http/readers.hpp"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery_client/http/router.hpp"

namespace orrery_client::http {

using nlohmann::json;

namespace {

bool json_content_type(const http_server::Request& request) {
  const auto value = request.header("content-type");
  if (!value) {
    return false;
  }
  std::string media(value->substr(0, value->find(';')));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) {
    media.pop_back();
  }
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) {
    media.erase(media.begin());
  }
  for (char& c : media) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (media == "application/json") {
    return true;
  }
  return media.starts_with("application/") && media.ends_with("+json");
}

// Bodies nested deeper than this are refused as unreadable JSON, before they are parsed: copying,
// redacting and writing a value all walk it recursively, so a hostile nesting would exhaust the
// stack of the thread serving it.
constexpr std::size_t kMaxNesting = 127;

bool nested_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) {
        return true;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Answer syntax_error(std::string_view detail) {
  return text_answer(400, fmt::format("{}: {}", kJsonSyntaxText, detail));
}

Answer data_error(std::string_view detail) {
  return text_answer(422, fmt::format("{}: {}", kJsonDataText, detail));
}

// Parses with a check for keys given twice in one object, which typed bodies refuse.
std::expected<json, Answer> read_typed_json(const http_server::Request& request) {
  if (!json_content_type(request)) {
    return std::unexpected(text_answer(415, kUnsupportedMediaText));
  }
  if (nested_too_deep(request.body)) {
    return std::unexpected(syntax_error("recursion limit exceeded"));
  }
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  json::parser_callback_t check = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == json::parse_event_t::object_end && !open_objects.empty()) {
      open_objects.pop_back();
    } else if (event == json::parse_event_t::key && !open_objects.empty() &&
               !open_objects.back().insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  json value = json::parse(request.body, check, false);
  if (value.is_discarded()) {
    return std::unexpected(text_answer(400, fmt::format("{}: invalid JSON", kJsonSyntaxText)));
  }
  if (repeated) {
    return std::unexpected(data_error("duplicate field"));
  }
  if (!value.is_object()) {
    return std::unexpected(data_error("expected an object"));
  }
  return value;
}

// Reads an optional string member: absent or given as a string.
std::expected<std::optional<std::string>, Answer> string_member(const json& body,
                                                                const char* name,
                                                                bool null_is_absent) {
  const auto it = body.find(name);
  if (it == body.end() || (null_is_absent && it->is_null())) {
    return std::optional<std::string>();
  }
  if (!it->is_string()) {
    return std::unexpected(data_error(fmt::format("{}: invalid type, expected a string", name)));
  }
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::expected<void, Answer> admit_record_body(const http_server::Request& request) {
  if (!json_content_type(request)) {
    return std::unexpected(text_answer(415, kUnsupportedMediaText));
  }
  if (request.body.size() > kBodyLimit) {
    return std::unexpected(
        text_answer(413, fmt::format("{}: {}", kBodyTooLargeText, kLengthLimitText)));
  }
  return {};
}

Answer record_body_refusal(const workflow_protocol::codec::ReadError& error) {
  if (error.category == workflow_protocol::codec::Category::Data) {
    return data_error(error.text());
  }
  return syntax_error(error.text());
}

std::expected<json, Answer> read_json(const http_server::Request& request) {
  if (!json_content_type(request)) {
    return std::unexpected(text_answer(415, kUnsupportedMediaText));
  }
  if (nested_too_deep(request.body)) {
    return std::unexpected(syntax_error("recursion limit exceeded"));
  }
  json value = json::parse(request.body, nullptr, false);
  if (value.is_discarded()) {
    return std::unexpected(text_answer(400, fmt::format("{}: invalid JSON", kJsonSyntaxText)));
  }
  return value;
}

std::expected<PathBody, Answer> read_path_body(const http_server::Request& request) {
  auto body = read_typed_json(request);
  if (!body) {
    return std::unexpected(std::move(body.error()));
  }
  auto path = string_member(*body, "path", false);
  if (!path) {
    return std::unexpected(std::move(path.error()));
  }
  return PathBody{path->value_or("")};
}

std::expected<WriteBody, Answer> read_write_body(const http_server::Request& request) {
  auto body = read_typed_json(request);
  if (!body) {
    return std::unexpected(std::move(body.error()));
  }
  auto path = string_member(*body, "path", false);
  if (!path) {
    return std::unexpected(std::move(path.error()));
  }
  if (!*path) {
    return std::unexpected(data_error("missing field `path`"));
  }
  auto content = string_member(*body, "content", false);
  if (!content) {
    return std::unexpected(std::move(content.error()));
  }
  return WriteBody{std::move(**path), content->value_or("")};
}

std::expected<CommandBody, Answer> read_command_body(const http_server::Request& request) {
  auto body = read_typed_json(request);
  if (!body) {
    return std::unexpected(std::move(body.error()));
  }
  const auto argv = body->find("argv");
  if (argv == body->end()) {
    return std::unexpected(data_error("missing field `argv`"));
  }
  if (!argv->is_array()) {
    return std::unexpected(data_error("argv: invalid type, expected a sequence"));
  }
  CommandBody out;
  for (const auto& word : *argv) {
    if (!word.is_string()) {
      return std::unexpected(data_error("argv: invalid type, expected a string"));
    }
    out.argv.push_back(word.get<std::string>());
  }
  auto cwd = string_member(*body, "cwd", true);
  if (!cwd) {
    return std::unexpected(std::move(cwd.error()));
  }
  out.cwd = std::move(*cwd);
  return out;
}

std::expected<std::map<std::string, std::string>, Answer> read_query(
    const http_server::Request& request) {
  std::map<std::string, std::string> out;
  std::string_view rest = request.query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) {
      continue;
    }
    const auto eq = pair.find('=');
    std::string name(pair.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    for (std::string* part : {&name, &value}) {
      for (char& c : *part) {
        if (c == '+') {
          c = ' ';
        }
      }
    }
    auto decoded_name = percent_decode(name);
    auto decoded_value = percent_decode(value);
    if (!decoded_name || !decoded_value) {
      return std::unexpected(
          text_answer(400, fmt::format("{}: invalid percent-encoding", kQueryText)));
    }
    out.insert_or_assign(std::move(*decoded_name), std::move(*decoded_value));
  }
  return out;
}

}  // namespace orrery_client::http
