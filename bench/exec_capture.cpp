// Capture throughput of a command session: a child writes 100 MB to standard output and the
// session keeps all of it. The reference is the same child writing to /dev/null, which is the
// cost of producing the bytes alone.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "process_exec/command_session.hpp"

namespace {

namespace asio = boost::asio;
constexpr std::size_t kBytes = 100u << 20;

const std::filesystem::path& data_file() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() /
             ("orrery-bench-capture-" + std::to_string(::getpid()));
    std::ofstream out(p, std::ios::binary);
    std::string block(1 << 20, 'x');
    for (std::size_t i = 0; i < kBytes / block.size(); ++i) {
      block[i % block.size()] = static_cast<char>('a' + i % 26);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return p;
  }();
  return path;
}

// Runs argv through a command session and returns the bytes of standard output kept.
std::size_t run(std::vector<std::string> argv) {
  asio::io_context io;
  process_exec::CommandSpec spec;
  spec.argv = std::move(argv);
  auto session = process_exec::CommandSession::spawn(io.get_executor(), std::move(spec));
  if (!session) {
    std::fprintf(stderr, "spawn failed: %s\n", session.error().message.c_str());
    std::abort();
  }
  auto done = asio::co_spawn(io, session->wait(), asio::use_future);
  io.run();
  return done.get().stdout_data.size();
}

void BM_CaptureThroughSession(benchmark::State& state) {
  const auto file = data_file().string();
  for (auto _ : state) {
    const std::size_t kept = run({"cat", file});
    if (kept != kBytes) {
      state.SkipWithError("short capture");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_CatToDevNull(benchmark::State& state) {
  const auto file = data_file().string();
  for (auto _ : state) {
    run({"sh", "-c", "cat \"$0\" > /dev/null", file});
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_CaptureThroughSession)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CatToDevNull)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove(data_file());
  return 0;
}
