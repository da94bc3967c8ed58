#include "orrery_client/text.hpp"

#include "base/js/utf8.hpp"

namespace orrery_client::text {

bool is_utf8(std::string_view bytes) {
  return base::js::is_valid_utf8(bytes);
}

}  // namespace orrery_client::text
