#pragma once
// The randomness port: unpredictable bytes for ids, tokens and secrets, so that code which makes
// them can be driven by a fake in tests. SystemRandom draws from OpenSSL's generator.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace base {

// Where random bytes come from. Implementations are thread-safe.
class Random {
public:
  virtual ~Random() = default;
  // Fills all of `out` (owned by the caller) with random bytes. Returns false when the generator
  // failed (no entropy source); `out` is then unspecified. Blocks only while the generator seeds.
  [[nodiscard]] virtual bool fill(std::span<std::uint8_t> out) = 0;
};

// OpenSSL's cryptographic generator (RAND_bytes). Stateless.
class SystemRandom final : public Random {
public:
  // Random
  [[nodiscard]] bool fill(std::span<std::uint8_t> out) override;
};

// The one process-wide SystemRandom; for program entry and owners that pass it down. Lives for
// the whole process.
[[nodiscard]] Random& system_random();

// A random version 4 UUID in lower-case hyphenated form ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
// Aborts the process when the generator fails: without randomness no id can be trusted unique.
[[nodiscard]] std::string uuid_v4(Random& random);

// The same UUID as 32 lower-case hex digits without hyphens. Aborts like uuid_v4.
[[nodiscard]] std::string uuid_v4_hex(Random& random);

// `count` random bytes as 2 * `count` lower-case hex digits, or an empty string when the
// generator failed (the caller chooses the fallback).
[[nodiscard]] std::string random_hex(Random& random, std::size_t count);

}  // namespace base
