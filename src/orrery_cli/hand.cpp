#include "orrery_cli/hand.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "local_gateway/satellite/brain_hand/cli/serve.hpp"

namespace orrery_cli::hand {
namespace {

namespace bh = local_gateway::satellite::brain_hand::cli;

std::string joined_words(std::string_view word, const std::vector<std::string>& words) {
  std::string out(word);
  for (const auto& w : words) {
    out += " ";
    out += w;
  }
  return out;
}

// What the worker leaves for the waiting thread.
struct Shared {
  std::atomic<bool> done{false};
  int code = 0;
};

}  // namespace

int report(std::string_view word,
           const std::vector<std::string>& words,
           const bh::HandCli& outcome,
           const bh::HandCliEnv& env) {
  switch (outcome.kind) {
    case bh::HandCli::Kind::Exit:
      return outcome.code < 0 || outcome.code > 255 ? 1 : outcome.code;
    case bh::HandCli::Kind::Unsupported:
      env.err(fmt::format("orrery-client {}: unsupported native operation {}: {}; nothing was done",
                          word, joined_words(word, words), outcome.sentence));
      return 2;
    case bh::HandCli::Kind::Stopped:
      env.err(fmt::format(
          "orrery-client {}: native operation {} stopped: {}; admitted calls have finished", word,
          joined_words(word, words), outcome.sentence));
      return 2;
  }
  return 1;
}

int run(std::string_view word, const std::vector<std::string>& words) {
  auto env = std::make_shared<bh::HandCliEnv>(bh::HandCliEnv::live());
  std::vector<std::string> all;
  all.reserve(words.size() + 1);
  all.emplace_back(word);
  all.insert(all.end(), words.begin(), words.end());

  // Ctrl-C and SIGTERM are taken by this thread alone; the verb's thread inherits the mask.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stops, &previous);

  auto shared = std::make_shared<Shared>();
  std::thread worker;
  try {
    worker = std::thread([env, all, shared, word = std::string(word), words] {
      const bh::HandCli outcome = bh::run_with_brain_region(all, *env);
      shared->code = report(word, words, outcome, *env);
      shared->done.store(true);
    });
  } catch (const std::system_error& e) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::fprintf(stderr, "error: hand runtime: %s\n", e.what());
    return 1;
  }

  const timespec tick{0, 50'000'000};
  while (!shared->done.load()) {
    const int signal = sigtimedwait(&stops, nullptr, &tick);
    if (signal == SIGINT || signal == SIGTERM) {
      // A running serve stops claiming, lets its admitted calls finish and retires its presence;
      // the other verbs hold nothing to drain and what they wrote stays written.
      bh::serve::drain_running();
      std::fflush(nullptr);
      std::_Exit(signal == SIGINT ? kInterruptedExit : kTerminatedExit);
    }
  }
  worker.join();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return shared->code;
}

}  // namespace orrery_cli::hand
