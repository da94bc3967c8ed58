#include "browser_tools/extension/bridge.hpp"

#include <cstdio>

namespace browser_tools::extension::bridge {

bool is_native_host_invocation(std::string_view first_argument) {
  return first_argument.size() >= 19 && first_argument.starts_with(kNativeHostOriginPrefix);
}

std::int32_t run_native_host(std::string_view /*origin*/) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(kNativeHostUnavailable.size()),
               kNativeHostUnavailable.data());
  return 1;
}

}  // namespace browser_tools::extension::bridge
