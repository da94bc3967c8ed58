#include "http_client/client.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "base/text.hpp"
#include "http_client/cancel_signal.hpp"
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
  CURL* handle = nullptr;
  Response response;
  bool too_large = false;
  bool consumer_stopped = false;
  long head_status = 0;   // status of the head being received
  long final_status = 0;  // status of the final answer once its head is complete
};

// The status code of an "HTTP/x y reason" line; 0 when it holds none.
long status_of_line(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) {
    return 0;
  }
  long status = 0;
  for (const char c : line.substr(space + 1, 3)) {
    if (!base::is_ascii_digit(c)) {
      return 0;
    }
    status = status * 10 + (c - '0');
  }
  return status;
}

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
    transfer->head_status = status_of_line(line);
    return bytes;
  }
  if (base::trim_ascii(line).empty()) {
    // The blank line ends a head. Interim answers and redirects that are followed have more to
    // come; any other head is the final one.
    const long status = transfer->head_status;
    const bool interim = status >= 100 && status < 200;
    const bool followed = transfer->request->follow_redirects && status >= 300 && status < 400 &&
                          transfer->response.header("location").has_value();
    if (!interim && !followed) {
      transfer->final_status = status;
    }
    if (transfer->request->on_head && !interim && !followed &&
        !transfer->request->on_head(status, transfer->response.headers)) {
      transfer->consumer_stopped = true;
      return 0;
    }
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

bool cancel_raised(const Request& request) {
  return (request.cancel != nullptr && request.cancel->load(std::memory_order_relaxed)) ||
         (request.cancel_signal && request.cancel_signal->raised());
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return cancel_raised(*static_cast<Transfer*>(user)->request) ? 1 : 0;
}

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// The longest a wait for socket activity lasts before the loop looks at the cancel flag again;
// a raised CancelSignal wakes the wait at once.
constexpr int kPollSliceMs = 1000;

// Runs the transfer of `h` to its end on the calling thread, through a multi handle so that a
// raised CancelSignal can wake the wait (curl_multi_wakeup) instead of waiting for the next
// progress tick.
CURLcode run_transfer(CURL* h, const Request& request) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    return CURLE_OUT_OF_MEMORY;
  }
  std::uint64_t waker = 0;
  if (request.cancel_signal) {
    waker = request.cancel_signal->subscribe([m = multi.get()] { curl_multi_wakeup(m); });
  }
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      result = CURLE_SEND_ERROR;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
          result = message->data.result;
        }
      }
      break;
    }
    if (cancel_raised(request)) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    mc = curl_multi_poll(multi.get(), nullptr, 0, kPollSliceMs, nullptr);
    if (mc != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  if (request.cancel_signal) {
    request.cancel_signal->unsubscribe(waker);
  }
  curl_multi_remove_handle(multi.get(), h);
  return result;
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
  transfer.handle = h;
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
  const auto has_header = [&request](std::string_view wanted) {
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [wanted](const Header& h) { return base::ascii_lower(h.first) == wanted; });
  };
  // "Name:" without a value removes a header libcurl would add of its own.
  std::vector<const char*> removals;
  if (request.body && !has_header("expect")) {
    removals.push_back("Expect:");
  }
  if (!request.default_headers && !has_header("accept")) {
    removals.push_back("Accept:");
  }
  for (const char* removal : removals) {
    curl_slist* next = curl_slist_append(header_list.get(), removal);
    if (next == nullptr) {
      return std::unexpected(make_http_error(HttpErrorCode::Transport, "curl_slist_append failed"));
    }
    header_list.release();
    header_list.reset(next);
  }

  std::unique_ptr<curl_slist, SlistDeleter> proxy_header_list;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                   request.http_version == 10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, request.squash_dot_segments ? 0L : 1L);
  if (request.proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, request.proxy->c_str());
    // The proxy variables' exclusions must not send this request around the given proxy.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    // The proxy's own answer to CONNECT is no answer of the server's.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (request.proxy_authorization) {
      if (request.proxy_authorization->find_first_of("\r\n") != std::string::npos) {
        return std::unexpected(make_http_error(HttpErrorCode::InvalidRequest,
                                               "a header name or value holds a line break"));
      }
      const std::string line = "Proxy-Authorization: " + *request.proxy_authorization;
      proxy_header_list.reset(curl_slist_append(nullptr, line.c_str()));
      if (!proxy_header_list) {
        return std::unexpected(
            make_http_error(HttpErrorCode::Transport, "curl_slist_append failed"));
      }
      // Separate lists: libcurl sends the proxy list on CONNECT and on relayed plain requests,
      // and the server list never to the proxy alone.
      curl_easy_setopt(h, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
      curl_easy_setopt(h, CURLOPT_PROXYHEADER, proxy_header_list.get());
    }
  } else if (!request.use_environment_proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
  }
  std::unique_ptr<curl_slist, SlistDeleter> resolve_list;
  for (const auto& pin : request.pinned) {
    if (pin.host.find_first_of(":\r\n") != std::string::npos ||
        pin.address.find_first_of(",\r\n") != std::string::npos) {
      return std::unexpected(
          make_http_error(HttpErrorCode::InvalidRequest, "a pinned host or address is malformed"));
    }
    const bool v6 = pin.address.find(':') != std::string::npos;
    const std::string entry = pin.host + ":" + std::to_string(pin.port) + ":" +
                              (v6 ? "[" + pin.address + "]" : pin.address);
    curl_slist* next = curl_slist_append(resolve_list.get(), entry.c_str());
    if (next == nullptr) {
      return std::unexpected(make_http_error(HttpErrorCode::Transport, "curl_slist_append failed"));
    }
    resolve_list.release();
    resolve_list.reset(next);
  }
  if (resolve_list) {
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_list.get());
  }
  if (request.ca_file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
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
  if (request.cancel != nullptr || request.cancel_signal) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  if (cancel_raised(request)) {
    return std::unexpected(
        make_http_error(HttpErrorCode::Cancelled, "cancelled before the request was sent"));
  }
  const CURLcode rc = run_transfer(h, request);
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
    HttpError error = make_http_error(code, std::move(detail),
                                      code != HttpErrorCode::InvalidRequest && maybe_sent);
    error.status = transfer.final_status;
    return std::unexpected(std::move(error));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

}  // namespace http_client
