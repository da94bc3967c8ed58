#include "local_gateway/request_target.hpp"

#include "base/js/string.hpp"
#include "base/js/uri.hpp"
#include "base/url.hpp"
#include "base/utf8_lossy.hpp"

namespace local_gateway::request_target {
namespace {

constexpr std::string_view kBase = "http://127.0.0.1";

bool is_slash(char c) {
  return c == '/' || c == '\\';
}

// Percent-encodes C0 controls, space, bytes above "~" and the given extra bytes.
std::string encode(std::string_view text, std::string_view extra) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte > 0x7e || extra.find(c) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string percent_decode_form(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() &&
               base::js::hex_digit_value(text[i + 1]) >= 0 &&
               base::js::hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(base::js::hex_digit_value(text[i + 1]) * 16 +
                                      base::js::hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return base::utf8_lossy::decode(out);
}

}  // namespace

std::optional<Target> resolve(std::string_view target) {
  std::string absolute;
  const std::size_t scheme = base::url::scheme_length(target);
  if (scheme > 0) {
    absolute = std::string(target);
  } else if (target.size() >= 2 && is_slash(target[0]) && is_slash(target[1])) {
    absolute = "http:" + std::string(target);
  } else if (!target.empty() && is_slash(target[0])) {
    absolute = std::string(kBase) + std::string(target);
  } else {
    absolute = std::string(kBase) + "/" + std::string(target);
  }
  auto url = base::url::parse(absolute);
  if (!url) {
    return std::nullopt;
  }
  Target out;
  if (!url->special) {
    // An opaque path: what follows the scheme up to the query or fragment, as written.
    std::string_view rest = std::string_view(absolute).substr(scheme + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    out.path = encode(rest, "");
    const auto question = absolute.find('?');
    if (question != std::string::npos) {
      const std::string_view tail = std::string_view(absolute).substr(question + 1);
      out.query = encode(tail.substr(0, tail.find('#')), "\"#<>");
    }
    return out;
  }
  out.path = encode(url->path, "\"#<>?`{}");
  if (url->query) {
    out.query = encode(*url->query, "\"#<>'");
  }
  return out;
}

QueryPairs form_pairs(std::string_view query) {
  QueryPairs pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto amp = query.find('&', start);
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      pairs.emplace_back(percent_decode_form(piece.substr(0, eq)),
                         eq == std::string_view::npos ? std::string()
                                                      : percent_decode_form(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) {
      break;
    }
    start = amp + 1;
  }
  return pairs;
}

std::optional<std::string> node_header(const http_server::Request& request,
                                       std::string_view name) {
  std::vector<base::js::HeaderField> fields;
  fields.reserve(request.headers.size());
  for (const auto& [field_name, value] : request.headers) {
    fields.push_back(base::js::HeaderField{field_name, value});
  }
  return base::js::node_header(std::span<const base::js::HeaderField>(fields), name);
}

}  // namespace local_gateway::request_target
