#pragma once
// The shared state every handler of the local service receives: built once at start; every
// connection and background task holds its own copy, which its handlers read. Copies share the
// runtime, the stop flag and the runs index; the text members are copied.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "client_access/device.hpp"
#include "orrery_client/http/runtime_bridge.hpp"
#include "orrery_client/http/stop_flag.hpp"
#include "orrery_client/local_runs.hpp"

namespace orrery_client::http {

class LiveDeviceFile;

// Members are set at start and never replaced while the service runs.
struct AppState {
  std::filesystem::path home;                    // the service's home folder
  std::string token;                             // bearer token of this start
  client_access::device::DeviceIdentity device;  // identity loaded at start
  std::string listen;                            // the configured listen text
  std::string addr;                              // the bound address ("ip:port", IPv6 bracketed)
  std::shared_ptr<ServiceRuntime> runtime;       // the process's one runtime
  std::shared_ptr<const LiveDeviceFile> device_file;  // home's device.json; null: read each time
  StopFlag stop;                                 // asks the service to shut down
  local_runs::LocalRunLog runs;                  // runs index shared by all copies
  std::uint32_t pid = 0;                         // this process's id
  bool gateway_hosted = false;                   // false in the local service
};

}  // namespace orrery_client::http
