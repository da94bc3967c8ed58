// A recorded 4 MB Chat Completions stream framed by the SSE parser and assembled by
// CompletionStream in 4 KB chunks, as one model API exchange reads it, beside nlohmann's reader
// parsing each event's data alone (the least any reader of the stream must do). Prints both
// figures, their ratio (target <= 1.5) and the time for ten times the input (target <= 11x).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/api/sse.hpp"
#include "ai_provider_adapters/api/wire/completion_stream.hpp"
#include "bench/best_of.hpp"

namespace {

using Json = nlohmann::json;
namespace api = ai_provider_adapters::api;

constexpr std::size_t kChunk = 4096;

// A stream of about `size` bytes: text deltas with reasoning, a tool call whose arguments arrive
// in pieces, usage and the end marker; CR LF line ends now and then.
struct Recorded {
  std::string text;
  std::vector<std::string> data;  // each event's data, for the reference
};

Recorded record(std::size_t size) {
  Recorded out;
  std::mt19937 rng(5);
  const char* words[] = {"the ",       "model ", "streams ",    "answer ", "text ",       "with ",
                         "unicode é ", "and ",   "numbers 42 ", "\\n",     "quotes \\\" "};
  const auto add = [&out, &rng](std::string data) {
    out.text += "data: " + data + (rng() % 8 == 0 ? "\r\n\r\n" : "\n\n");
    out.data.push_back(std::move(data));
  };
  int i = 0;
  while (out.text.size() < size) {
    ++i;
    if (i % 50 == 0) {
      add(R"({"id":"chatcmpl-1","object":"chat.completion.chunk","model":"m-1","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":")" +
          std::string(i == 50 ? "{" : "") + "\\\"k" + std::to_string(i) +
          R"(\":1,"}}]},"finish_reason":null}]})");
      continue;
    }
    std::string piece;
    for (int w = 0; w < 3; ++w) {
      piece += words[rng() % std::size(words)];
    }
    add(R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1700000000,"model":"m-1","choices":[{"index":0,"delta":{"content":")" +
        piece + R"(","reasoning_content":"r"},"finish_reason":null}]})");
  }
  add(R"({"id":"chatcmpl-1","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call-1","function":{"name":"f","arguments":"\"end\":2}"}}]},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":10,"completion_tokens":20000,"total_tokens":20010}})");
  add("[DONE]");
  return out;
}

const Recorded& small() {
  static const Recorded r = record(4u << 20);
  return r;
}
const Recorded& large() {
  static const Recorded r = record(40u << 20);
  return r;
}

// Frames and assembles `r` in 4 KB chunks; stops the process if the stream does not finish.
void assemble(const Recorded& r) {
  api::sse::SseParser parser;
  api::wire::CompletionStream stream;
  const std::string_view text(r.text);
  std::expected<void, api::error::TransportError> failed;
  const api::sse::SseParser::Sink sink = [&stream, &failed](std::string_view data) {
    failed = stream.event(api::protocol::ApiProtocol::ChatCompletions, data);
    return failed.has_value();
  };
  for (std::size_t at = 0; at < text.size(); at += kChunk) {
    if (!parser.push(text.substr(at, kChunk), sink) || !failed) {
      std::fprintf(stderr, "the recorded stream did not assemble\n");
      std::abort();
    }
  }
  auto result = std::move(stream).finish();
  if (!result) {
    std::fprintf(stderr, "the recorded stream did not finish: %s\n",
                 result.error().message.c_str());
    std::abort();
  }
  benchmark::DoNotOptimize(result);
}

void parse_each(const Recorded& r) {
  for (const auto& data : r.data) {
    Json value = Json::parse(data, nullptr, false);
    benchmark::DoNotOptimize(value);
  }
}

void assemble_small() {
  assemble(small());
}
void assemble_large() {
  assemble(large());
}
void parse_small() {
  parse_each(small());
}
void parse_large() {
  parse_each(large());
}

void BM_SseAndCompletionStream(benchmark::State& state) {
  for (auto _ : state) {
    assemble(small());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * small().text.size()));
}
BENCHMARK(BM_SseAndCompletionStream)->Unit(benchmark::kMillisecond);

void BM_NlohmannEachEvent(benchmark::State& state) {
  for (auto _ : state) {
    parse_each(small());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * small().text.size()));
}
BENCHMARK(BM_NlohmannEachEvent)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Rounds alternate between the two, so load that comes and goes on a shared machine falls on
  // both alike; the fastest round of each is the figure.
  double ours = 1e9;
  double reference = 1e9;
  double ten_times = 1e9;
  double ours_beside_large = 1e9;  // the small input timed in the same rounds as the large
  double reference_ten_times = 1e9;
  double reference_beside_large = 1e9;
  for (int round = 0; round < 15; ++round) {
    ours = std::min(ours, bench::best_of(1, assemble_small));
    reference = std::min(reference, bench::best_of(1, parse_small));
    if (round % 3 == 0) {
      ten_times = std::min(ten_times, bench::best_of(1, assemble_large));
      ours_beside_large = std::min(ours_beside_large, bench::best_of(1, assemble_small));
      reference_ten_times = std::min(reference_ten_times, bench::best_of(1, parse_large));
      reference_beside_large = std::min(reference_beside_large, bench::best_of(1, parse_small));
    }
  }
  std::printf("recorded stream: %zu bytes, %zu events, %zu-byte chunks\n", small().text.size(),
              small().data.size(), kChunk);
  std::printf("SseParser + CompletionStream: %.2f ms; nlohmann parse of each event: %.2f ms\n",
              ours * 1e3, reference * 1e3);
  std::printf("SseParser + CompletionStream / nlohmann each event = %.2f (target <= 1.5)\n",
              ours / reference);
  std::printf("ten times the input (%zu bytes): %.2f ms = %.2fx (target <= 11)\n",
              large().text.size(), ten_times * 1e3, ten_times / ours_beside_large);
  // The reference's own growth on the same inputs: what the machine's caches add at 40 MB.
  std::printf("nlohmann each event at ten times the input: %.2fx\n",
              reference_ten_times / reference_beside_large);
  return 0;
}
