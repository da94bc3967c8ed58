// File and command routes: thin layers over the runtime's workspace files and command table.

#include "orrery_client/http/routes_files.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "orrery_client/http/readers.hpp"

namespace orrery_client::http {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

std::string_view entry_kind_text(workspace_fs::EntryKind kind) {
  switch (kind) {
    case workspace_fs::EntryKind::File:
      return "file";
    case workspace_fs::EntryKind::Directory:
      return "directory";
    case workspace_fs::EntryKind::Symlink:
      return "symlink";
    case workspace_fs::EntryKind::Other:
      break;
  }
  return "other";
}

Answer view_answer(
    const std::expected<local_runtime::runtime::CommandView, local_runtime::RuntimeError>& view) {
  if (!view) {
    return error_response(view.error());
  }
  auto body = view->to_json();
  if (!body) {
    return error_response(body.error());
  }
  return ok(*body);
}

asio::awaitable<Answer> fs_list(const AppState& state,
                                const http_server::Request& request,
                                std::string /*id*/) {
  auto body = read_path_body(request);
  if (!body) {
    co_return std::move(body.error());
  }
  auto entries = co_await state.runtime->list_dir(body->path);
  if (!entries) {
    co_return error_response(entries.error());
  }
  json list = json::array();
  for (const auto& entry : *entries) {
    list.push_back({{"name", entry.name}, {"kind", entry_kind_text(entry.kind)}});
  }
  co_return ok(json{{"path", body->path}, {"entries", std::move(list)}});
}

asio::awaitable<Answer> fs_read(const AppState& state,
                                const http_server::Request& request,
                                std::string /*id*/) {
  auto body = read_path_body(request);
  if (!body) {
    co_return std::move(body.error());
  }
  auto content = co_await state.runtime->read_file(body->path);
  if (!content) {
    co_return error_response(content.error());
  }
  if (!base::js::is_valid_utf8(*content)) {
    co_return error_status(400, kNotTextCode, kNotTextMessage);
  }
  co_return ok(json{{"path", body->path}, {"content", std::move(*content)}});
}

asio::awaitable<Answer> fs_write(const AppState& state,
                                 const http_server::Request& request,
                                 std::string /*id*/) {
  auto body = read_write_body(request);
  if (!body) {
    co_return std::move(body.error());
  }
  auto bytes = co_await state.runtime->write_file(body->path, std::move(body->content));
  if (!bytes) {
    co_return error_response(bytes.error());
  }
  co_return ok(json{{"path", body->path}, {"bytes", *bytes}});
}

asio::awaitable<Answer> cmd_list(const AppState& state,
                                 const http_server::Request& /*request*/,
                                 std::string /*id*/) {
  json list = json::array();
  for (const auto& view : state.runtime->list_commands()) {
    auto body = view.to_json();
    if (!body) {
      co_return error_response(body.error());
    }
    list.push_back(std::move(*body));
  }
  co_return ok(list);
}

asio::awaitable<Answer> cmd_start(const AppState& state,
                                  const http_server::Request& request,
                                  std::string /*id*/) {
  auto body = read_command_body(request);
  if (!body) {
    co_return std::move(body.error());
  }
  co_return view_answer(state.runtime->start_command(body->argv, body->cwd));
}

asio::awaitable<Answer> cmd_get(const AppState& state,
                                const http_server::Request& /*request*/,
                                std::string id) {
  co_return view_answer(state.runtime->command(id));
}

asio::awaitable<Answer> cmd_wait(const AppState& state,
                                 const http_server::Request& /*request*/,
                                 std::string id) {
  co_return view_answer(co_await state.runtime->wait_command(std::move(id)));
}

asio::awaitable<Answer> cmd_cancel(const AppState& state,
                                   const http_server::Request& /*request*/,
                                   std::string id) {
  co_return view_answer(co_await state.runtime->cancel_command(std::move(id)));
}

}  // namespace

void register_file_routes(RouteTable& table) {
  table.add("POST", "/v1/fs/list", fs_list);
  table.add("POST", "/v1/fs/read", fs_read);
  table.add("POST", "/v1/fs/write", fs_write);
  table.add("GET", "/v1/commands", cmd_list);
  table.add("POST", "/v1/commands", cmd_start);
  table.add("GET", "/v1/commands/{id}", cmd_get);
  table.add("POST", "/v1/commands/{id}/wait", cmd_wait);
  table.add("POST", "/v1/commands/{id}/cancel", cmd_cancel);
}

}  // namespace orrery_client::http
