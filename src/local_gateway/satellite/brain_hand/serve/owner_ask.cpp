#include "local_gateway/satellite/brain_hand/serve/owner_ask.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/js/utf8.hpp"
#include "base/text.hpp"

namespace local_gateway::satellite::brain_hand::serve::owner_ask {
namespace {

using orrery_protocol::hand::Capability;

constexpr std::array<std::string_view, 10> kPhrases = {
    "read files",      "change files",
    "run commands",    "manage processes",
    "read a browser",  "operate a browser",
    "see the desktop", "operate the desktop",
    "use the network", "use a configured MCP/LSP server",
};

// The argument members that name a target, in the order that decides.
constexpr std::array<std::string_view, 10> kTargetKeys = {
    "url",    "path",       "from",    "to",     "command",
    "server", "browser_id", "page_id", "target", "handle_id"};

std::size_t count_code_points(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

struct Approvals {
  std::mutex mutex;
  std::map<std::string, std::vector<Capability>, std::less<>> by_lease;
};

Approvals& approvals() {
  static Approvals* const table = new Approvals();  // process-wide; never destroyed
  return *table;
}

// The one-dialog permit.
class DialogPermit {
public:
  void acquire() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !taken_; });
    taken_ = true;
  }
  void release() {
    {
      const std::lock_guard lock(mutex_);
      taken_ = false;
    }
    cv_.notify_one();
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool taken_ = false;
};

DialogPermit& dialog_permit() {
  static DialogPermit* const permit = new DialogPermit();
  return *permit;
}

Answer from_platform(platform::DialogAnswer answer) {
  switch (answer) {
    case platform::DialogAnswer::Allow:
      return Answer::Allow;
    case platform::DialogAnswer::Deny:
      return Answer::Deny;
    case platform::DialogAnswer::NoAnswer:
      return Answer::NoAnswer;
    case platform::DialogAnswer::Unavailable:
      break;
  }
  return Answer::Unavailable;
}

}  // namespace

std::string_view answer_name(Answer answer) {
  switch (answer) {
    case Answer::Allow:
      return "Allow";
    case Answer::Deny:
      return "Deny";
    case Answer::NoAnswer:
      return "NoAnswer";
    case Answer::Unavailable:
      break;
  }
  return "Unavailable";
}

std::string_view phrase(Capability capability) {
  const auto index = static_cast<std::size_t>(capability);
  return index < kPhrases.size() ? kPhrases[index] : std::string_view{};
}

std::string message(const OwnerQuestion& question) {
  std::string text = "An AI connected to this computer (route ";
  text.append(base::first_code_points(question.lease_id, kRouteChars));
  text.append(") asks to ");
  for (std::size_t i = 0; i < question.capabilities.size(); ++i) {
    if (i > 0) {
      text.append(", ");
    }
    text.append(phrase(question.capabilities[i]));
  }
  text.append(" with ").append(question.tool).append(".");
  if (!question.target.empty()) {
    text.append("\n\n").append(question.target);
  }
  text.append("\n\n").append(kClosingLine);
  return text;
}

std::string target_of(const nlohmann::json& args) {
  if (!args.is_object()) {
    return {};
  }
  for (const std::string_view key : kTargetKeys) {
    const auto it = args.find(std::string(key));
    if (it == args.end()) {
      continue;
    }
    std::string whole(key);
    whole.append(": ");
    if (it->is_string()) {
      whole.append(it->get_ref<const std::string&>());
    } else {
      whole.append(it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    if (count_code_points(whole) > kTargetChars) {
      std::string cut(base::first_code_points(whole, kTargetChars));
      cut.append(kEllipsis);
      return cut;
    }
    return whole;
  }
  return {};
}

std::uint64_t timeout_from(const std::optional<std::string>& raw) {
  if (!raw || !base::js::is_valid_utf8(*raw)) {
    return kDefaultTimeoutS;
  }
  std::string_view digits = base::js::trim_unicode(*raw);
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefaultTimeoutS;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) {
    return kDefaultTimeoutS;
  }
  return std::min(value, kMaxTimeoutS);
}

std::uint64_t timeout() {
  const char* raw = std::getenv(std::string(kTimeoutEnv).c_str());
  return timeout_from(raw == nullptr ? std::nullopt : std::optional<std::string>(raw));
}

Answer show(platform::OwnerDialog& dialog, std::string_view text, std::uint64_t wait_s) {
  DialogPermit& permit = dialog_permit();
  permit.acquire();
  Answer answer = Answer::Unavailable;
  try {
    answer = from_platform(
        dialog.ask(platform::DialogQuestion{std::string(kTitle), std::string(text), wait_s}));
  } catch (...) {
    answer = Answer::Unavailable;  // the dialog failed: nothing could be shown or read
  }
  permit.release();
  return answer;
}

Answer show(std::string_view text, std::uint64_t wait_s) {
  static const std::unique_ptr<platform::OwnerDialog> dialog = platform::linux_owner_dialog();
  return show(*dialog, text, wait_s);
}

void approve(std::string_view lease_id, const std::vector<Capability>& capabilities) {
  Approvals& table = approvals();
  const std::lock_guard lock(table.mutex);
  auto it = table.by_lease.find(lease_id);
  if (it == table.by_lease.end()) {
    it = table.by_lease.emplace(std::string(lease_id), std::vector<Capability>{}).first;
  }
  for (const Capability c : capabilities) {
    if (std::find(it->second.begin(), it->second.end(), c) == it->second.end()) {
      it->second.push_back(c);
    }
  }
}

std::vector<Capability> approved(std::string_view lease_id) {
  Approvals& table = approvals();
  const std::lock_guard lock(table.mutex);
  const auto it = table.by_lease.find(lease_id);
  return it == table.by_lease.end() ? std::vector<Capability>{} : it->second;
}

std::vector<Capability> ProcessApprovals::approved(std::string_view lease_id) const {
  return owner_ask::approved(lease_id);
}

}  // namespace local_gateway::satellite::brain_hand::serve::owner_ask
