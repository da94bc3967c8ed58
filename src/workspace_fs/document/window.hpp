#pragma once
// The paging window into which every text-producing document action places its units, and
// clipping of texts by characters.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "workspace_fs/document/error.hpp"

namespace workspace_fs::document {

// "start <start> is past the last unit"
inline constexpr std::string_view kStartPastLast = "start {} is past the last unit";

// The longest prefix of `text` holding at most `n` characters (Unicode scalar values), and
// whether anything was cut off.
[[nodiscard]] std::pair<std::string_view, bool> clip(std::string_view text, std::uint64_t n);

// One page of units for one action: filled in document order by one reader, then closed by
// finish(). Confined to one thread.
class Window {
public:
  // Builds a unit's JSON object from its number and the character budget `max_chars`.
  using UnitBuilder = std::function<nlohmann::json(std::uint64_t number, std::uint64_t max_chars)>;

  // A window taking units numbered from `start`, at most `max_units` of them and `max_chars`
  // characters in all (only the first unit may exceed it, clipped). With `collect` false the
  // window only counts units.
  Window(std::uint64_t start,
         std::uint64_t max_units,
         std::uint64_t max_chars,
         bool collect = true);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Counts one unit (number = the new total) and places it; `chars` is the count of its full
  // texts. `build` runs only when the unit is taken.
  void push(std::uint64_t chars, const UnitBuilder& build);

  // Places a unit whose number the caller assigned (the caller has counted it in total()).
  void offer(std::uint64_t number, std::uint64_t chars, const UnitBuilder& build);

  // Adds one to total() for callers that number their units themselves.
  std::uint64_t count() { return ++total_; }

  // Closes the page: adds `key` (the units), start, total, truncated and, when truncated,
  // next_start to `result`. Refuses an empty page from a start of 2 or more that was not
  // truncated with part_out_of_range.
  [[nodiscard]] std::expected<void, DocumentError> finish(nlohmann::json& result,
                                                          std::string_view key);

  // The options the window was made with and its state so far.
  [[nodiscard]] std::uint64_t start() const { return start_; }
  [[nodiscard]] std::uint64_t max_chars() const { return max_chars_; }
  [[nodiscard]] std::uint64_t total() const { return total_; }
  [[nodiscard]] bool truncated() const { return truncated_; }
  [[nodiscard]] std::uint64_t next_start() const { return next_start_; }
  [[nodiscard]] std::uint64_t used_chars() const { return used_chars_; }
  // The units taken so far (a JSON array).
  [[nodiscard]] const nlohmann::json& units() const { return *units_; }

private:
  std::uint64_t start_;
  std::uint64_t max_units_;
  std::uint64_t max_chars_;
  bool collect_;
  std::uint64_t total_ = 0;
  std::uint64_t used_chars_ = 0;
  std::uint64_t taken_ = 0;
  bool truncated_ = false;
  std::uint64_t next_start_ = 0;
  std::unique_ptr<nlohmann::json> units_;
};

}  // namespace workspace_fs::document
