#include "http_client/client.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "base/text.hpp"
#include "http_client/connection_pool.hpp"

namespace http_client {
namespace {

struct CodeRow {
  HttpErrorCode code;
  std::string_view text;
  std::string_view sentence;
};

constexpr CodeRow kCodeRows[] = {
    {HttpErrorCode::InvalidRequest, "invalid_request", "the HTTP request could not be formed"},
    {HttpErrorCode::ConnectFailed, "connect_failed", "could not connect to the server"},
    {HttpErrorCode::TimedOut, "timed_out", "the HTTP request timed out"},
    {HttpErrorCode::Cancelled, "cancelled", "the HTTP request was cancelled"},
    {HttpErrorCode::BodyTooLarge, "body_too_large", "the HTTP answer body is too large"},
    {HttpErrorCode::Transport, "transport", "the HTTP request failed"},
};

const CodeRow& row_of(HttpErrorCode code) {
  for (const auto& row : kCodeRows) {
    if (row.code == code) {
      return row;
    }
  }
  return kCodeRows[std::size(kCodeRows) - 1];
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  const Request* request = nullptr;
  Response response;
  bool too_large = false;
  bool consumer_stopped = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  const std::string_view piece(data, bytes);
  if (transfer->request->on_body) {
    if (!transfer->request->on_body(piece)) {
      transfer->consumer_stopped = true;
      return 0;
    }
    return bytes;
  }
  if (transfer->response.body.size() + bytes > transfer->request->max_response_bytes) {
    transfer->too_large = true;
    return 0;
  }
  transfer->response.body.append(piece);
  return bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a redirect or an interim 100): keep only the final answer's headers.
    transfer->response.headers.clear();
    return bytes;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    // curl hands over each line with its CR LF, which goes with the blanks around name and value.
    transfer->response.headers.emplace_back(
        base::ascii_lower(base::trim_ascii(line.substr(0, colon))),
        std::string(base::trim_ascii(line.substr(colon + 1))));
  }
  return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  const auto* cancel = transfer->request->cancel;
  return cancel != nullptr && cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

HttpErrorCode classify(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return HttpErrorCode::InvalidRequest;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpErrorCode::ConnectFailed;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorCode::TimedOut;
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpErrorCode::Cancelled;
    default:
      return HttpErrorCode::Transport;
  }
}

}  // namespace

std::string_view http_error_code_text(HttpErrorCode code) {
  return row_of(code).text;
}

HttpError make_http_error(HttpErrorCode code, std::string detail, bool changed) {
  return HttpError{code, std::string(row_of(code).sentence), std::move(detail), changed};
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  const std::string wanted = base::ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) {
      return std::string_view(value);
    }
  }
  return std::nullopt;
}

std::expected<Response, HttpError> perform(const Request& request) {
  if (!request.url.starts_with("http://") && !request.url.starts_with("https://")) {
    return std::unexpected(
        make_http_error(HttpErrorCode::InvalidRequest, "only http and https URLs are allowed"));
  }
  if (request.method.empty() ||
      !std::all_of(request.method.begin(), request.method.end(), base::is_ascii_upper)) {
    return std::unexpected(
        make_http_error(HttpErrorCode::InvalidRequest, "the method must be upper-case letters"));
  }
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) {
    return std::unexpected(make_http_error(HttpErrorCode::Transport, "curl_easy_init failed"));
  }
  CURL* h = handle.get();
  Transfer transfer;
  transfer.request = &request;
  char errbuf[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const auto& [name, value] : request.headers) {
    if (name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return std::unexpected(make_http_error(HttpErrorCode::InvalidRequest,
                                             "a header name or value holds a line break"));
    }
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (next == nullptr) {
      return std::unexpected(make_http_error(HttpErrorCode::Transport, "curl_slist_append failed"));
    }
    header_list.release();
    header_list.reset(next);
  }
  if (request.body &&
      std::none_of(request.headers.begin(), request.headers.end(),
                   [](const Header& h) { return base::ascii_lower(h.first) == "expect"; })) {
    curl_slist* next = curl_slist_append(header_list.get(), "Expect:");
    header_list.release();
    header_list.reset(next);
  }

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  if (!request.use_environment_proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(
      h, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(request.connect_timeout.count() > 0 ? request.connect_timeout.count()
                                                            : request.timeout.count()));
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  if (request.connections) {
    curl_easy_setopt(h, CURLOPT_SHARE, request.connections->native_share());
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  if (request.cancel != nullptr) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // Once a connection existed the server may have acted on the request.
    long sent_bytes = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent_bytes);
    const bool maybe_sent = sent_bytes > 0;
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    HttpErrorCode code = classify(rc);
    if (transfer.too_large) {
      code = HttpErrorCode::BodyTooLarge;
      detail = "the answer passed " + std::to_string(request.max_response_bytes) + " bytes";
    } else if (transfer.consumer_stopped) {
      code = HttpErrorCode::Cancelled;
      detail = "the body consumer stopped the transfer";
    }
    return std::unexpected(make_http_error(code, std::move(detail),
                                           code != HttpErrorCode::InvalidRequest && maybe_sent));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

}  // namespace http_client
