// The admission cost of an allowed region gate between checks: `assert_allowed` with the
// host fingerprint hook (interface list plus proxy variables, hashed on every call), beside the
// bare work that hook cannot avoid: getifaddrs and SHA-256 over the same address lines.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <openssl/evp.h>

#include "region_gate/gate.hpp"

#include <net/if.h>

namespace {

namespace asio = boost::asio;

// A source that always answers from the US; asked once, before the timed loop.
class UsSource final : public region_gate::egress_source::EgressSource {
public:
  std::string_view id() const override { return "cloudflare-trace"; }
  asio::awaitable<region_gate::verdict::SourceOutcome> observe(
      region_gate::egress_source::ObservationContext) const override {
    region_gate::verdict::ParsedAnswer answer;
    answer.country = "US";
    answer.ip = "203.0.113.7";
    co_return region_gate::verdict::SourceOutcome{
        region_gate::verdict::SourceOutcome::Answer{answer}};
  }
};

void BM_GateAssert(benchmark::State& state) {
  asio::io_context io;
  auto gate = region_gate::gate::BrainRegionGate::create({std::make_shared<UsSource>()},
                                                         region_gate::gate::GateConfig::defaults(),
                                                         region_gate::gate::GateHooks::defaults());
  bool allowed = false;
  auto run = [&] {
    asio::co_spawn(io, gate->assert_allowed(),
                   [&](std::exception_ptr, auto result) { allowed = result.has_value(); });
    io.restart();
    io.run();
  };
  run();
  if (!allowed) {
    state.SkipWithError("the gate did not allow");
    return;
  }
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(allowed);
  }
}
BENCHMARK(BM_GateAssert);

// getifaddrs, the "name|family|address" lines of non-loopback interfaces that are up, sorted,
// joined and hashed.
void BM_BareInterfacesHash(benchmark::State& state) {
  for (auto _ : state) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
      state.SkipWithError("getifaddrs failed");
      return;
    }
    std::vector<std::string> lines;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr || (a->ifa_flags & IFF_UP) == 0 ||
          (a->ifa_flags & IFF_LOOPBACK) != 0) {
        continue;
      }
      char text[INET6_ADDRSTRLEN] = {};
      const int family = a->ifa_addr->sa_family;
      if (family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                    sizeof text);
      } else if (family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, text,
                    sizeof text);
      } else {
        continue;
      }
      lines.push_back(std::string(a->ifa_name) + (family == AF_INET ? "|IPv4|" : "|IPv6|") + text);
    }
    ::freeifaddrs(list);
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (const auto& line : lines) {
      joined += line;
      joined += '\n';
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_BareInterfacesHash);

// Console output, then the two figures and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      (r.benchmark_name().find("Gate") != std::string::npos ? ours_ns_ : reference_ns_) =
          r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_comparison() const {
    std::printf("gate assert: %.0f ns; getifaddrs + SHA-256: %.0f ns; ratio %.2f\n", ours_ns_,
                reference_ns_, ours_ns_ / reference_ns_);
  }

private:
  double ours_ns_ = 0;
  double reference_ns_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_comparison();
  benchmark::Shutdown();
  return 0;
}
