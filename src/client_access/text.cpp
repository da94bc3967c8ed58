#include "client_access/text.hpp"

#include "local_gateway/mirror/js/utf8.hpp"

namespace client_access::text {

std::string_view trim(std::string_view text) {
  return local_gateway::mirror::js::trim_unicode(text);
}

}  // namespace client_access::text
