// Fuzz harness of the lease workspace scope: path normalisation, glob matching and access
// decisions over the paths remote calls name. Input: a pattern up to a line feed, a path up to a
// line feed, then one option byte. Properties: a normalised path without outer white space or a
// leading "./" is a fixed point; a normalised path is never
// absolute, "~"-rooted, ".."-climbing, doubled or slash-ended; "**" matches every normalised
// path without line breaks; a pattern without "*" matches exactly itself; a deny pattern that
// matches always refuses; a read grant that matches allows unless denied.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/js/string.hpp"
#include "base/js/value.hpp"
#include "fuzz/support.hpp"
#include "local_gateway/satellite/brain_hand/serve/wscope.hpp"

namespace {

namespace wscope = local_gateway::satellite::brain_hand::serve::wscope;
using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos ||
         text.find("\xE2\x80\xA8") != std::string_view::npos ||
         text.find("\xE2\x80\xA9") != std::string_view::npos;
}

void check_normalised(std::string_view path, bool allow_dot) {
  auto normalised = wscope::normalize_relative(path, allow_dot);
  if (!normalised) {
    return;
  }
  const std::string& n = *normalised;
  // Trimming comes before the trailing slash goes, so "a/ " keeps its blank last segment while
  // a second pass would trim it; one leading "./" goes per pass, so "././a" becomes "./a". The
  // fixed point holds for results without outer white space or a leading "./".
  if (base::js::js_trim(n) == n && !n.starts_with("./")) {
    fuzz::require(wscope::normalize_relative(n, allow_dot) == normalised,
                  "normalisation is stable");
  }
  fuzz::require(!n.empty(), "never empty");
  fuzz::require(n[0] != '/' && n[0] != '~', "never rooted");
  fuzz::require(n.find("//") == std::string::npos, "no doubled slash");
  fuzz::require(n == "/" || n.back() != '/', "no trailing slash");
  fuzz::require(n != ".." && !n.starts_with("../") && !n.ends_with("/..") &&
                    n.find("/../") == std::string::npos,
                "no parent segment");
  if (!has_line_break(n)) {
    fuzz::require(wscope::glob_matches(n, "**"), "** matches every path");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  const std::string pattern(in.until('\n'));
  const std::string path(in.until('\n'));
  const std::uint8_t option = in.byte();

  check_normalised(path, false);
  check_normalised(path, true);
  if (pattern.find('*') == std::string::npos) {
    fuzz::require(wscope::glob_matches(pattern, pattern), "a literal pattern matches itself");
  }
  (void)wscope::glob_matches(path, pattern);

  JsObject scope;
  const bool deny = (option & 1) != 0;
  scope.set("read", JsValue(JsArray{JsValue(pattern)}));
  scope.set("write", JsValue(JsArray{}));
  scope.set("deny", JsValue(deny ? JsArray{JsValue(pattern)} : JsArray{}));
  const JsValue value(std::move(scope));
  static constexpr std::string_view kOps[] = {"read", "write", "list", "stat"};
  const std::string_view op = kOps[(option >> 1) % 4];
  auto access = wscope::workspace_scope_access(value, op, path);
  if (access) {
    const bool matches = wscope::glob_matches(access->path, pattern);
    if (deny && matches && access->path != ".") {
      fuzz::require(access->refusal == wscope::kScopeDenied, "a matching deny refuses");
    }
    if (!deny && matches && op != "write") {
      fuzz::require(access->allowed(), "a matching read grant allows");
    }
  }
  const int visible = wscope::entry_visible(value, path, pattern, (option & 8) != 0);
  fuzz::require(visible >= 0 && visible <= 2, "visibility is 0, 1 or 2");
  return 0;
}
