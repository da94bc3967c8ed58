#include "http_client/connection_pool.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

namespace http_client {

struct ConnectionPool::Impl {
  CURLSH* share = nullptr;
  // One lock per kind of shared data; libcurl asks for them by kind.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

ConnectionPool::ConnectionPool() : impl_(std::make_unique<Impl>()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  impl_->share = curl_share_init();
  // A share handle fails only when memory runs out, which the process does not handle.
  if (impl_->share == nullptr) {
    std::fputs("[http_client] curl_share_init failed\n", stderr);
    std::abort();
  }
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

ConnectionPool::~ConnectionPool() {
  curl_share_cleanup(impl_->share);
}

void* ConnectionPool::native_share() const {
  return impl_->share;
}

}  // namespace http_client
