#include "local_runtime/seat_registry.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "local_runtime/config/client_config.hpp"

namespace local_runtime::seat_registry {
namespace {

using Json = nlohmann::json;

// The loopback socket address of an announced endpoint; none when it is not one.
std::optional<config::ListenAddress> endpoint_address(std::string_view endpoint) {
  if (!endpoint.starts_with(kEndpointScheme)) {
    return std::nullopt;
  }
  std::string_view rest = endpoint.substr(kEndpointScheme.size());
  while (rest.ends_with('/')) {
    rest.remove_suffix(1);
  }
  // The address is taken exactly; the listen rule's trimming does not apply here.
  if (rest.empty() || rest.find_first_of(" \t\r\n\f\v") != std::string_view::npos) {
    return std::nullopt;
  }
  auto address = config::loopback_listen(rest);
  if (!address) {
    return std::nullopt;
  }
  return *address;
}

// Whether a TCP connection to `address` is accepted within the timeout.
bool accepts_connection(const config::ListenAddress& address) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (address.ipv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(address.port);
    if (::inet_pton(AF_INET6, address.ip.c_str(), &v6->sin6_addr) != 1) {
      return false;
    }
    length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(address.port);
    if (::inet_pton(AF_INET, address.ip.c_str(), &v4->sin_addr) != 1) {
      return false;
    }
    length = sizeof(sockaddr_in);
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  bool connected = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd pfd{fd, POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&pfd, 1, static_cast<int>(kConnectTimeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 1) {
      int error = 0;
      socklen_t size = sizeof error;
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
  }
  ::close(fd);
  return connected;
}

// The endpoint of one announcement file when it is live; none otherwise.
std::optional<std::string> live_endpoint(const std::filesystem::path& file) {
  const auto text = share_files::read_file(file);
  if (!text) {
    return std::nullopt;
  }
  const Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    return std::nullopt;
  }
  const auto endpoint = value.find("endpoint");
  if (endpoint == value.end() || !endpoint->is_string()) {
    return std::nullopt;
  }
  std::string out = endpoint->get<std::string>();
  const auto address = endpoint_address(out);
  if (!address || !accepts_connection(*address)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

Announced::~Announced() {
  if (!path_.empty()) {
    ::unlink(path_.c_str());
  }
}

Announced::Announced(Announced&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

Announced& Announced::operator=(Announced&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

std::optional<std::filesystem::path> registry_dir() {
  auto state = share_files::share_state_dir();
  if (!state) {
    return std::nullopt;
  }
  return *state / kRegistryFolder;
}

std::expected<Announced, share_files::IoError> announce(const std::filesystem::path& registry,
                                                        std::string_view worker_node_id,
                                                        std::string_view endpoint) {
  using share_files::IoError;
  using share_files::IoErrorCode;
  if (!share_files::is_plain_name(worker_node_id)) {
    return std::unexpected(IoError{IoErrorCode::InvalidInput, 0, std::string(kNodeIdNotPlain)});
  }
  const auto node_dir = registry / worker_node_id;
  if (auto made = share_files::create_dirs(node_dir); !made) {
    return std::unexpected(std::move(made.error()));
  }
  if (auto made = share_files::make_private_dir(registry); !made) {
    return std::unexpected(std::move(made.error()));
  }
  const auto file = node_dir / (std::to_string(::getpid()) + ".json");
  Json content = Json::object();
  content["endpoint"] = std::string(endpoint);
  const std::string text = content.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (auto written = share_files::replace_private(file, text); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return Announced(file);
}

std::vector<std::string> endpoints(const std::filesystem::path& registry,
                                   std::string_view worker_node_id) {
  std::vector<std::string> out;
  if (!share_files::is_plain_name(worker_node_id)) {
    return out;
  }
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(registry / worker_node_id, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    if (auto endpoint = live_endpoint(entry)) {
      out.push_back(std::move(*endpoint));
    } else {
      std::filesystem::remove(entry, ec);
    }
  }
  return out;
}

}  // namespace local_runtime::seat_registry
