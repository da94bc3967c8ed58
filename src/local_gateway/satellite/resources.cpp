#include "local_gateway/satellite/resources.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <openssl/sha.h>

#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/js/utf8.hpp"
#include "base/sha256.hpp"
#include "local_gateway/satellite/timers.hpp"

// g++ 12 misreads the coroutine frame's sized delete as mismatched (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::satellite::resources {

namespace asio = boost::asio;
using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

namespace {

using BuildResult = std::expected<JsValue, std::string>;
// Carries the first of the build's result and the time-out to the waiting report.
using Outcome = asio::experimental::concurrent_channel<void(boost::system::error_code, BuildResult)>;

// A copy of `object` without its "observedAtMs" property.
JsObject without_observed_at(const JsObject& object) {
  JsObject copy;
  copy.entries.reserve(object.entries.size());
  for (const auto& entry : object.entries) {
    if (entry.key != kObservedAt) {
      copy.entries.push_back(entry);
    }
  }
  return copy;
}

// Reads a decimal float the way the Rust standard parser does: optional sign, digits with an
// optional fraction and exponent, or inf/infinity/nan; nothing else.
std::optional<double> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') {
      return std::nullopt;
    }
  }
  if (text.empty()) {
    return std::nullopt;
  }
  double value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    return text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  if (ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

double refresh_interval(const std::optional<std::string>& value) {
  if (!value) {
    return kDefaultRefreshMs;
  }
  const std::optional<double> parsed = parse_decimal(base::js::trim_unicode(*value));
  if (!parsed || !std::isfinite(*parsed) || *parsed <= 0) {
    return 0;
  }
  return *parsed;
}

std::expected<JsValue, std::string> checked(JsValue manifest) {
  const JsValue* schema = manifest.prop("schema");
  const JsValue* resources = manifest.prop("resources");
  const bool valid = manifest.is<JsObject>() && schema != nullptr && schema->is<std::string>() &&
                     *schema->get_if<std::string>() == kSchema && resources != nullptr &&
                     resources->is<JsArray>();
  if (!valid) {
    return std::unexpected(std::string(kInvalid));
  }
  return manifest;
}

std::string manifest_digest(const JsValue& manifest) {
  JsValue canonical = manifest;
  if (const JsObject* object = manifest.get_if<JsObject>()) {
    JsObject copy = without_observed_at(*object);
    if (JsValue* resources = copy.get("resources")) {
      if (JsArray* rows = resources->get_if<JsArray>()) {
        for (JsValue& row : *rows) {
          if (const JsObject* row_object = row.get_if<JsObject>()) {
            row = without_observed_at(*row_object);
          }
        }
      }
    }
    canonical = std::move(copy);
  }
  std::string text;
  base::js::write_value(text, canonical);
  return std::string(kDigestPrefix) + base::sha256_hex(text);
}

McpServers attached_mcp_servers(const std::filesystem::path& directory) {
  std::ifstream in(directory / kConfigFile, std::ios::binary);
  if (!in) {
    return {};
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in.good() && !in.eof()) {
    return {};
  }
  const std::string text = bytes.str();
  if (!base::js::is_valid_utf8(text)) {
    return {};
  }
  auto document = base::js::parse(text);
  if (!document) {
    return {};
  }
  const JsValue* servers = document->prop(kMcpServers);
  if (servers == nullptr || !servers->is<JsObject>()) {
    return {};
  }
  McpServers result;
  for (const auto& entry : servers->get_if<JsObject>()->entries) {
    result.insert_or_assign(entry.key, entry.value);
  }
  return result;
}

JsValue live_manifest(ResourceDiscovery& discovery,
                      const std::optional<std::filesystem::path>& directory) {
  const char* path = std::getenv("PATH");
  const std::vector<std::string> search_path =
      discovery.tool_search_path(path == nullptr ? std::string_view() : std::string_view(path));
  const McpServers servers = directory ? attached_mcp_servers(*directory) : McpServers{};
  return discovery.device_resource_manifest_with_mcp(search_path, servers);
}

PresenceResources::PresenceResources(ManifestSource source, BuildContext context)
    : source_(std::move(source)), context_(std::move(context)) {
  if (source_.live) {
    std::optional<std::string> value;
    const char* raw = std::getenv(std::string(kRefreshVariable).c_str());
    if (raw != nullptr && *raw != '\0' && base::js::is_valid_utf8(raw)) {
      value = raw;
    }
    refresh_ms_ = refresh_interval(value);
    resend_ms_ = kResendMs;
  }
}

asio::awaitable<std::expected<JsValue, std::string>> PresenceResources::run() {
  const auto executor = co_await asio::this_coro::executor;
  auto outcome = std::make_shared<Outcome>(executor, 2);
  // The job is never waited for past the limit: a late result lands in the channel unread.
  asio::post(context_.blocking,
             [outcome, discovery = context_.discovery, directory = source_.directory]() {
               BuildResult result;
               try {
                 result = live_manifest(*discovery, directory);
               } catch (const std::exception& e) {
                 result = std::unexpected(std::string(kJobFailedPrefix) + e.what());
               } catch (...) {
                 result = std::unexpected(std::string(kJobFailedPrefix) + "unknown failure");
               }
               outcome->try_send(boost::system::error_code(), std::move(result));
             });
  const auto clock = context_.clock;
  const auto deadline = clock->now() + kBuildLimit;
  asio::co_spawn(
      executor,
      [outcome, clock, deadline]() -> asio::awaitable<void> {
        if (co_await clock->sleep_until(deadline)) {
          outcome->try_send(boost::system::error_code(),
                            BuildResult(std::unexpect, std::string(kTimedOut)));
        }
      },
      asio::detached);
  BuildResult result = co_await outcome->async_receive(asio::use_awaitable);
  if (!result) {
    co_return result;
  }
  co_return checked(std::move(*result));
}

asio::awaitable<std::optional<ReportFields>> PresenceResources::fields(std::string device_id,
                                                                       double now_ms) {
  if (!source_.live) {
    co_return std::nullopt;
  }
  bool due = false;
  {
    std::lock_guard lock(mutex_);
    due = !cache_.digest || !cache_.attempted_at || now_ms - *cache_.attempted_at >= refresh_ms_;
    if (due) {
      cache_.attempted_at = now_ms;
    }
  }
  if (due) {
    BuildResult built = co_await run();
    if (built) {
      std::string digest = manifest_digest(*built);
      std::lock_guard lock(mutex_);
      cache_.digest = std::move(digest);
      cache_.manifest = std::move(*built);
    } else {
      const std::string message = base::js::js_slice_utf16(built.error(), kMessageLimit);
      std::fputs(fmt::format("{}{}\n", kLogPrefix, message).c_str(), stderr);
      std::lock_guard lock(mutex_);
      cache_.digest.reset();
      cache_.manifest.reset();
    }
  }
  std::lock_guard lock(mutex_);
  if (!cache_.digest) {
    co_return std::nullopt;
  }
  ReportFields fields{*cache_.digest, std::nullopt};
  const bool delivered = cache_.sent_digest == cache_.digest && cache_.sent_device == device_id &&
                         now_ms - cache_.sent_at < resend_ms_;
  if (!delivered && cache_.manifest) {
    fields.manifest = *cache_.manifest;
  }
  co_return fields;
}

void PresenceResources::note_answer(std::string_view device_id,
                                    const ReportFields& sent,
                                    const std::optional<JsValue>& answer,
                                    double now_ms) {
  std::lock_guard lock(mutex_);
  if (sent.manifest) {
    cache_.sent_digest = sent.digest;
    cache_.sent_at = now_ms;
    cache_.sent_device = std::string(device_id);
    return;
  }
  const JsValue* echoed = answer ? answer->prop("resourcesDigest") : nullptr;
  if (echoed == nullptr) {
    return;
  }
  const std::string* text = echoed->get_if<std::string>();
  if (text == nullptr || *text != sent.digest) {
    cache_.sent_digest.reset();
  }
}

}  // namespace local_gateway::satellite::resources
