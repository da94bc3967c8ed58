#include "client_access/text.hpp"

#include "base/js/utf8.hpp"

namespace client_access::text {

std::string_view trim(std::string_view text) {
  return base::js::trim_unicode(text);
}

}  // namespace client_access::text
