#include "local_runtime/seat_registry.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testing/scoped_env.hpp"
#include "testing/temp_home.hpp"

namespace local_runtime::seat_registry {
namespace {

// A loopback TCP socket bound to a port the system picks; listening or merely bound.
class LoopbackPort {
public:
  LoopbackPort(const char* ip, bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &addr.sin_addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd_, 8), 0);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackPort() { ::close(fd_); }
  [[nodiscard]] int port() const { return port_; }

private:
  int fd_ = -1;
  int port_ = 0;
};

class SeatRegistryTest : public ::testing::Test {
protected:
  std::filesystem::path registry() const { return home_.path("state/seat-calls"); }
  void announce_file(std::string_view node, std::string_view pid, std::string_view content) {
    home_.write_file("state/seat-calls/" + std::string(node) + "/" + std::string(pid) + ".json",
                     content);
  }
  orrery_testing::TempHome home_;
};

TEST_F(SeatRegistryTest, AnnounceWritesAndDiscardDeletes) {
  LoopbackPort live("127.0.0.1", true);
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(live.port());
  const auto file = registry() / "wn_01-a_B" / (std::to_string(::getpid()) + ".json");
  {
    auto announced = announce(registry(), "wn_01-a_B", endpoint);
    ASSERT_TRUE(announced.has_value()) << announced.error().message;
    EXPECT_EQ(announced->path(), file);
    EXPECT_EQ(share_files::read_file(file).value_or(""), "{\"endpoint\":\"" + endpoint + "\"}");
    struct stat st {};
    ASSERT_EQ(::stat(registry().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(endpoints(registry(), "wn_01-a_B"), std::vector<std::string>{endpoint});
  }
  EXPECT_FALSE(std::filesystem::exists(file));

  auto gone = announce(registry(), "wn_2", endpoint);
  ASSERT_TRUE(gone.has_value());
  std::filesystem::remove(gone->path());
}

TEST_F(SeatRegistryTest, NodeIdMustBePlain) {
  for (const std::string& id :
       {std::string("wn/01"), std::string("wn.01"), std::string(), std::string(129, 'w')}) {
    SCOPED_TRACE(id);
    const auto announced = announce(registry(), id, "http://127.0.0.1:1");
    ASSERT_FALSE(announced.has_value());
    EXPECT_EQ(announced.error().code, share_files::IoErrorCode::InvalidInput);
    EXPECT_EQ(announced.error().message, "worker node id is not a plain name");
    EXPECT_TRUE(endpoints(registry(), id).empty());
  }
  EXPECT_FALSE(std::filesystem::exists(registry()));
  // A listing with a bad id deletes nothing, not even a dead entry of a real node named alike.
  announce_file("wn", "1", "not json");
  EXPECT_TRUE(endpoints(registry(), "wn/").empty());
  EXPECT_TRUE(std::filesystem::exists(registry() / "wn" / "1.json"));
}

TEST_F(SeatRegistryTest, ListingKeepsLiveLoopbackEndpointsAndDeletesTheRest) {
  LoopbackPort live("127.0.0.2", true);
  LoopbackPort other_live("127.0.0.1", true);
  LoopbackPort dead("127.0.0.1", false);
  const std::string live_port = std::to_string(live.port());
  const std::string other_port = std::to_string(other_live.port());
  struct Entry {
    std::string_view pid;
    std::string content;
    bool kept;
  };
  const std::vector<Entry> entries = {
      {"99", "{\"endpoint\":\"http://127.0.0.1:" + other_port + "\"}", true},
      {"100", "{\"endpoint\":\"http://127.0.0.2:" + live_port + "//\"}", true},
      {"101", "{\"endpoint\":\"http://localhost:" + live_port + "\"}", false},
      {"102", "{\"endpoint\":\"http://127.0.0.1:" + std::to_string(dead.port()) + "\"}", false},
      {"103", "not json", false},
      {"104", "{\"endpoint\":\"https://127.0.0.1:" + other_port + "\"}", false},
      {"105", "{\"endpoint\":7}", false},
      {"106", "{\"endpoint\":\"http://10.0.0.1:" + other_port + "\"}", false},
  };
  for (const auto& e : entries) {
    announce_file("wn_x", e.pid, e.content);
  }
  EXPECT_EQ(endpoints(registry(), "wn_x"),
            (std::vector<std::string>{"http://127.0.0.2:" + live_port + "//",
                                      "http://127.0.0.1:" + other_port}));
  for (const auto& e : entries) {
    SCOPED_TRACE(e.pid);
    EXPECT_EQ(std::filesystem::exists(registry() / "wn_x" / (std::string(e.pid) + ".json")),
              e.kept);
  }
  EXPECT_TRUE(endpoints(registry(), "wn_none").empty());
}

TEST_F(SeatRegistryTest, RegistryBesideGrants) {
  orrery_testing::ScopedEnv env;
  env.set("ORRERY_LOCAL_SHARE_STATE_DIR", "");
  env.set("HOME", "/home/u");
  EXPECT_EQ(registry_dir(), std::filesystem::path("/home/u/.orrery/seat-calls"));
  env.unset("HOME");
  EXPECT_EQ(registry_dir(), std::nullopt);
}

}  // namespace
}  // namespace local_runtime::seat_registry
