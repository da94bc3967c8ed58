#include "local_gateway/tray/native_reads.hpp"

namespace local_gateway::tray {

bool upstream_native_read(std::string_view method, std::string_view path) {
  return method == "GET" && (path == "/api/local/tray-pending" ||
                             path == "/api/local/metering/summary" ||
                             path == "/api/local/share-resource-mode");
}

}  // namespace local_gateway::tray
