#pragma once
// Connections, name lookups and TLS sessions kept between requests, so that a client making
// many calls to the same server reuses its connections instead of opening one per call.

#include <memory>

namespace http_client {

// A cache shared by every request that names it (through Request::connections), from any
// number of threads at once (internally locked). It must outlive those requests, which holding
// it by shared_ptr in the Request guarantees.
class ConnectionPool {
public:
  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The libcurl share handle, for the wrapper's own use only.
  [[nodiscard]] void* native_share() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http_client
