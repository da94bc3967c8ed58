// The ACP session's output reader on 50 000 message chunks written into a pipe by another
// thread: every chunk is split into its line, parsed, classified, matched against the bound
// session and appended to the turn's text and chunk channel. The reference, in the same run, is
// a bare loop over the same pipe: read(2) through the same 8 KiB buffer, split at line feeds,
// nlohmann::json::parse of each line. Prints both times (best of nine) and their ratio.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/acp/session/session_shared.hpp"
#include "bench/best_of.hpp"

namespace {

namespace asio = boost::asio;
namespace acp = ai_provider_adapters::acp::session;

constexpr int kChunks = 50'000;

const std::string& stream() {
  static const std::string text = [] {
    std::string out;
    for (int i = 0; i < kChunks; ++i) {
      nlohmann::json frame{{"jsonrpc", "2.0"},
                           {"method", "session/update"},
                           {"params",
                            {{"sessionId", "sess-1"},
                             {"update",
                              {{"content",
                                {{"text", "chunk " + std::to_string(i) +
                                              " of the agent's answer, "
                                              "with some words in it\n"},
                                 {"type", "text"}}},
                               {"sessionUpdate", "agent_message_chunk"}}}}}};
      out += frame.dump();
      out += '\n';
    }
    return out;
  }();
  return text;
}

// A pipe whose write end a thread fills with the stream and then closes.
struct FilledPipe {
  int read_end = -1;
  std::jthread writer;

  FilledPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      std::abort();
    }
    read_end = fds[0];
    writer = std::jthread([write_end = fds[1]] {
      const std::string& data = stream();
      std::size_t done = 0;
      while (done < data.size()) {
        const ssize_t n = ::write(write_end, data.data() + done, data.size() - done);
        if (n <= 0) {
          break;
        }
        done += static_cast<std::size_t>(n);
      }
      ::close(write_end);
    });
  }
};

std::size_t g_seen = 0;

void acp_reader() {
  FilledPipe pipe;
  asio::io_context io;
  auto shared = std::make_shared<acp::SessionShared>(
      io.get_executor(), ai_provider_adapters::AgentWaits{},
      std::string(acp::kDefaultVendorExtensionPrefix), nullptr);
  shared->session_id = "sess-1";
  shared->prompt_capture = true;
  shared->chunks = std::make_shared<acp::ChunkChannel>();
  auto output = std::make_unique<asio::posix::stream_descriptor>(io, pipe.read_end);
  asio::co_spawn(io, acp::read_agent_output(shared, std::move(output)), asio::detached);
  io.run();
  g_seen = shared->chunks->texts.size();
}

void bare_loop() {
  FilledPipe pipe;
  std::string pending;
  char buffer[8 * 1024];
  std::size_t parsed = 0;
  for (;;) {
    const ssize_t n = ::read(pipe.read_end, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t at = pending.find('\n'); at != std::string::npos;
         at = pending.find('\n', start)) {
      auto value = nlohmann::json::parse(std::string_view(pending).substr(start, at - start),
                                         nullptr, false);
      parsed += value.is_discarded() ? 0 : 1;
      start = at + 1;
    }
    pending.erase(0, start);
  }
  ::close(pipe.read_end);
  g_seen = parsed;
}

}  // namespace

int main() {
  (void)stream();
  const double bare = bench::best_of(9, bare_loop);
  const std::size_t bare_seen = g_seen;
  const double reader = bench::best_of(9, acp_reader);
  std::printf("ACP reader on %d chunks (%.1f MB) from a pipe: %.1f ms (%zu chunks delivered)\n",
              kChunks, static_cast<double>(stream().size()) / 1e6, reader * 1e3, g_seen);
  std::printf("bare read loop + nlohmann::json::parse: %.1f ms (%zu lines parsed)\n", bare * 1e3,
              bare_seen);
  std::printf("ratio reader/bare: %.2fx (target: <= 2x)\n", reader / bare);
  return g_seen == static_cast<std::size_t>(kChunks) ? 0 : 1;
}
