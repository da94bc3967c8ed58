// Fuzz harness of the Dezi runtime's command-line readers. Input: a flag byte, then either the
// text of `scutil --proxy` or argument words separated by NUL bytes.
// Properties: a system proxy found in scutil text is "http://" with a host free of blanks and a
// port of digits, and the same text always gives the same answer; parsed arguments account for
// every word (a positional, a flag, or a flag's value), name each flag once, keep positionals in
// their order, and give a flag a value only when that word does not start a flag.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support.hpp"
#include "local_gateway/satellite/brain_hand/cli.hpp"
#include "local_gateway/satellite/brain_hand/platform/system_proxy.hpp"

namespace {

namespace cli = local_gateway::satellite::brain_hand::cli;
namespace platform = local_gateway::satellite::brain_hand::platform;

void check_scutil(std::string_view text) {
  const auto proxy = platform::scutil_proxy(text);
  fuzz::require(proxy == platform::scutil_proxy(text), "the same text gives another proxy");
  if (!proxy) {
    return;
  }
  fuzz::require(proxy->starts_with("http://"), "a proxy without the http scheme");
  const std::string_view rest = std::string_view(*proxy).substr(7);
  const auto colon = rest.rfind(':');
  fuzz::require(colon != std::string_view::npos && colon > 0, "a proxy without host and port");
  const std::string_view port = rest.substr(colon + 1);
  fuzz::require(!port.empty(), "an empty port");
  for (char c : port) {
    fuzz::require(c >= '0' && c <= '9', "a port that is not digits");
  }
  for (char c : rest.substr(0, colon)) {
    fuzz::require(c != ' ' && c != '\t' && c != '\n' && c != '\r', "a host with blanks");
  }
}

void check_args(std::string_view text) {
  std::vector<std::string> words;
  std::size_t from = 0;
  while (from <= text.size()) {
    const auto nul = text.find('\0', from);
    words.emplace_back(text.substr(from, nul == std::string_view::npos ? nul : nul - from));
    if (nul == std::string_view::npos) {
      break;
    }
    from = nul + 1;
  }
  const cli::Args args = cli::parse_args(words);
  std::size_t flag_words = 0;
  std::size_t values = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].size() >= 2 && words[i].starts_with("--")) {
      ++flag_words;
      const bool takes = i + 1 < words.size() && !words[i + 1].empty() &&
                         (words[i + 1].size() == 1 || !words[i + 1].starts_with("--"));
      if (takes) {
        ++values;
        ++i;
      }
    }
  }
  fuzz::require(args.positionals.size() + flag_words + values == words.size(),
                "a word is neither a positional, a flag nor a value");
  for (std::size_t i = 0; i < args.flags.size(); ++i) {
    for (std::size_t j = i + 1; j < args.flags.size(); ++j) {
      fuzz::require(args.flags[i].first != args.flags[j].first, "a flag named twice");
    }
    const auto& value = args.flags[i].second;
    fuzz::require(!value || (!value->empty() && (value->size() == 1 || !value->starts_with("--"))),
                  "a flag value that starts a flag");
  }
  std::size_t at = 0;
  for (const auto& word : words) {
    if (at < args.positionals.size() && word == args.positionals[at]) {
      ++at;
    }
  }
  fuzz::require(at == args.positionals.size(), "positionals out of their order");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const bool scutil = input.flag();
  const std::string_view text = input.rest();
  if (scutil) {
    check_scutil(text);
  } else {
    check_args(text);
  }
  return 0;
}
