// Fuzz harness of the proxy URL check and of decodeURIComponent. Input: one proxy URL text.
// Properties: an accepted proxy's URL is "http://" and the host part, never the credentials;
// its authorization is Basic and always passes the client setting's header check; decoding
// inverts encodeURIComponent for valid UTF-8; whatever decodes is valid UTF-8 when the bytes
// outside escapes are.

#include "local_gateway/satellite/proxy_tunnel.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/js/uri.hpp"
#include "base/js/utf8.hpp"
#include "fuzz/support.hpp"

namespace {

namespace tunnel_check = local_gateway::satellite::proxy_tunnel;

void check_decode(std::string_view text) {
  const auto decoded = base::js::decode_uri_component(text);
  if (base::js::is_valid_utf8(text)) {
    const std::string encoded = base::js::encode_uri_component(text);
    const auto back = base::js::decode_uri_component(encoded);
    fuzz::require(back.has_value() && *back == text,
                  "decoding does not invert encodeURIComponent");
    if (decoded) {
      fuzz::require(base::js::is_valid_utf8(*decoded), "a decoded valid text is not valid UTF-8");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  const std::string_view text = in.rest();
  check_decode(text);
  const auto checked = tunnel_check::tunnel(text);
  if (!checked) {
    return 0;
  }
  fuzz::require(checked->proxy_url.starts_with("http://"), "a proxy URL without http://");
  fuzz::require(checked->proxy_url.find('@') == std::string::npos,
                "credentials left in the proxy URL");
  fuzz::require(text.find(checked->proxy_url.substr(7)) != std::string_view::npos,
                "the host part is not as written");
  if (checked->proxy_authorization) {
    fuzz::require(checked->proxy_authorization->starts_with("Basic "), "not Basic authorization");
    const auto setting = checked->client_proxy();
    fuzz::require(setting.has_value() || setting.error() != tunnel_check::kBadHeaderValue,
                  "a made authorization fails the header check");
  }
  return 0;
}
