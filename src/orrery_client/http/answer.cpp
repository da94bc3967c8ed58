#include "orrery_client/http/answer.hpp"

#include <nlohmann/json.hpp>

namespace orrery_client::http {

using local_runtime::RuntimeErrorCode;

Answer ok(const nlohmann::json& value) {
  // The text of the object {"ok": true, "result": value} as the JSON writer gives it (keys in
  // byte order, "ok" first), written around the value's own text so that the value, which may
  // be a whole file's content, is not copied into a wrapping object first.
  constexpr std::string_view kHead = R"({"ok":true,"result":)";
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string body;
  body.reserve(kHead.size() + text.size() + 1);
  body.append(kHead);
  body.append(text);
  body.push_back('}');
  return Answer{200, std::string(kContentTypeJson), std::move(body)};
}

Answer error_status(unsigned status, std::string_view code, std::string_view message) {
  nlohmann::json body = nlohmann::json::object();
  body["error"] = {{"code", std::string(code)}, {"message", std::string(message)}};
  body["ok"] = false;
  return Answer{status, std::string(kContentTypeJson),
                body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

unsigned runtime_error_status(RuntimeErrorCode code) {
  switch (code) {
    case RuntimeErrorCode::NotFound:
    case RuntimeErrorCode::OperationNotFound:
      return 404;
    case RuntimeErrorCode::Paused:
      return 409;
    case RuntimeErrorCode::Io:
      return 500;
    default:
      return 400;
  }
}

Answer error_response(const local_runtime::RuntimeError& error) {
  return error_status(runtime_error_status(error.code), error.code_text(), error.message);
}

Answer ai_error_response(std::string_view code, std::string_view message) {
  unsigned status = 400;
  if (code == "operation_not_found" || code == "task_not_found" || code == "lease_unknown") {
    status = 404;
  } else if (code == "paused" || code == "run_active" || code == "run_inactive" ||
             code == "session_unavailable") {
    status = 409;
  } else if (code == "hand_token") {
    status = 403;
  } else if (code == "provider" || code == "invalid_response" || code == "disconnected" ||
             code == "timeout") {
    status = 502;
  } else if (code == "store") {
    status = 500;
  }
  return error_status(status, code, message);
}

Answer collab_error_response(std::string_view code, std::string_view message, unsigned kind) {
  unsigned status = 400;
  if (kind == 3 || kind == 4) {
    status = 502;
  } else if (kind == 5) {
    status = 409;
  } else if (kind == 2 || kind >= 6) {
    if (code == "not_found" || code == "call_unknown" || code == "lease_unknown") {
      status = 404;
    } else if (code == "result_lost" || code == "result_unknown" || code == "result_consumed") {
      status = 410;
    }
  }
  return error_status(status, code, message);
}

Answer text_answer(unsigned status, std::string_view text) {
  return Answer{status, std::string(kContentTypeText), std::string(text)};
}

Answer empty_answer(unsigned status) {
  return Answer{status, {}, {}};
}

}  // namespace orrery_client::http
