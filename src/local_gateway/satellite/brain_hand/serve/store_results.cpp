// Retained results: owed result envelopes kept on disk until delivered or given up.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/js/utf8.hpp"
#include "base/utf8_lossy.hpp"
#include "local_gateway/satellite/brain_hand/serve/store.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "region_gate/time.hpp"

namespace local_gateway::satellite::brain_hand::serve::store {

namespace {

namespace fs = std::filesystem;
namespace lease_store = local_gateway::satellite::brain_hand::store;
using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

constexpr std::size_t kMaxCallIdLength = 128;
constexpr std::size_t kSortLimit = 64;
constexpr std::size_t kShortestResultName = 11;

bool call_id_char(char c, bool first) {
  const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return alnum || (!first && (c == '.' || c == '_' || c == '-'));
}

std::string iso_now(const config::ServeEnv& env) {
  return region_gate::time::iso_from_ms(static_cast<std::int64_t>(std::floor(env.clock_ms())));
}

const JsValue* member(const JsValue& value, std::string_view key) {
  const JsObject* object = value.get_if<JsObject>();
  return object == nullptr ? nullptr : object->get(key);
}

std::optional<JsValue> defined_member(const JsValue& value, std::string_view key) {
  const JsValue* v = member(value, key);
  if (v == nullptr || v->is<base::js::JsUndefined>()) {
    return std::nullopt;
  }
  return *v;
}

std::optional<std::string> cut_reason(std::optional<std::string_view> reason) {
  if (!reason || reason->empty()) {
    return std::nullopt;
  }
  return base::js::js_slice(*reason, 0, kMaxReasonUnits);
}

std::optional<JsValue> read_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = base::js::parse(base::utf8_lossy::decode(bytes));
  if (!parsed) {
    return std::nullopt;
  }
  return std::move(*parsed);
}

// Number(seq), a missing or null seq counting as 0.
double seq_key(const RetainedRow& row) {
  const JsValue* seq = row.row.prop("seq");
  if (seq == nullptr || seq->is<std::nullptr_t>()) {
    return 0;
  }
  return base::js::js_to_number(seq);
}

// V8's short-array steps with the comparator key(a) - key(b): one leading run (a descending
// one reversed), then binary insertion of every later row.
void insertion_order(std::vector<RetainedRow>& rows) {
  if (rows.size() < 2) {
    return;
  }
  const auto before = [](const RetainedRow& a, const RetainedRow& b) {
    return seq_key(a) - seq_key(b) < 0;
  };
  std::size_t run = 2;
  if (before(rows[1], rows[0])) {
    while (run < rows.size() && before(rows[run], rows[run - 1])) {
      ++run;
    }
    std::reverse(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(run));
  } else {
    while (run < rows.size() && !before(rows[run], rows[run - 1])) {
      ++run;
    }
  }
  for (std::size_t i = run; i < rows.size(); ++i) {
    std::size_t lo = 0;
    std::size_t hi = i;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (before(rows[i], rows[mid])) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    std::rotate(rows.begin() + static_cast<std::ptrdiff_t>(lo),
                rows.begin() + static_cast<std::ptrdiff_t>(i),
                rows.begin() + static_cast<std::ptrdiff_t>(i + 1));
  }
}

bool trusted(const JsValue& record, std::string_view lease_id) {
  if (!record.is<JsObject>()) {
    return false;
  }
  const JsValue* schema = member(record, "schema");
  if (schema == nullptr || !schema->is<std::string>() ||
      *schema->get_if<std::string>() != kResultSchema) {
    return false;
  }
  const JsValue id(std::string{lease_id});
  if (!base::js::strict_eq(member(record, "leaseId"), &id)) {
    return false;
  }
  const JsValue* envelope = member(record, "envelope");
  if (envelope == nullptr) {
    return false;
  }
  const JsValue* sig = envelope->prop("sig");
  if (sig == nullptr || !sig->truthy()) {
    return false;
  }
  return base::js::strict_eq(envelope->prop("leaseId"), &id) &&
         base::js::strict_eq(envelope->prop("callId"), record.prop("callId"));
}

}  // namespace

JsValue RetainedRow::call_id() const {
  const JsValue* v = row.prop("callId");
  return v == nullptr ? JsValue(base::js::kUndefined) : *v;
}

JsValue RetainedRow::envelope() const {
  const JsValue* v = row.prop("envelope");
  return v == nullptr ? JsValue(base::js::kUndefined) : *v;
}

fs::path result_path(const fs::path& state_dir,
                     std::string_view lease_id,
                     std::string_view call_id) {
  return lease_store::store_dir(state_dir) /
         fmt::format(fmt::runtime(kResultFile), lease_id, call_id);
}

std::expected<std::string, StoreErr> assert_call_id(const std::optional<JsValue>& value) {
  const std::string text =
      value && value->truthy() ? std::string(base::js::js_trim(value->to_js_string())) : "";
  bool valid = !text.empty() && text.size() <= kMaxCallIdLength;
  for (std::size_t i = 0; valid && i < text.size(); ++i) {
    valid = call_id_char(text[i], i == 0);
  }
  if (!valid) {
    const std::string shown = value ? value->to_js_string() : std::string("undefined");
    return std::unexpected(StoreErr::make(fmt::format(fmt::runtime(text::kInvalidCallId), shown)));
  }
  return text;
}

std::expected<fs::path, StoreErr> retain_receipt(const config::ServeEnv& env,
                                                 std::string_view lease_id,
                                                 const JsValue& envelope,
                                                 std::optional<std::string_view> reason,
                                                 std::string_view state) {
  auto id = lease_id_of(lease_id);
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  auto call = assert_call_id(defined_member(envelope, "callId"));
  if (!call) {
    return std::unexpected(std::move(call.error()));
  }
  const JsValue* owner = member(envelope, "leaseId");
  if (owner == nullptr || !owner->is<std::string>() || *owner->get_if<std::string>() != *id) {
    return std::unexpected(StoreErr::make(text::kForeignReceipt));
  }
  const JsValue* sig = member(envelope, "sig");
  if (sig == nullptr || !sig->truthy()) {
    return std::unexpected(StoreErr::make(text::kUnsignedReceipt));
  }
  if (auto dir = lease_store::ensure_private_store_dir(env.state_dir); !dir) {
    return std::unexpected(StoreErr::from(dir.error()));
  }
  JsObject record;
  record.set("schema", JsValue(kResultSchema));
  record.set("leaseId", JsValue(*id));
  record.set("callId", JsValue(*call));
  if (auto epoch = defined_member(envelope, "epoch")) {
    record.set("epoch", *epoch);
  }
  if (auto seq = defined_member(envelope, "seq")) {
    record.set("seq", *seq);
  }
  record.set("state", JsValue(state == kPendingDelivery ? kPendingDelivery : kUndelivered));
  record.set("retainedAt", JsValue(iso_now(env)));
  if (auto cut = cut_reason(reason)) {
    record.set("reason", JsValue(*cut));
  }
  record.set("envelope", envelope);
  const fs::path path = result_path(env.state_dir, *id, *call);
  auto written =
      write_private_atomically(env, path, base::js::stringify_pretty(JsValue(record), 2));
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  return path;
}

std::expected<std::vector<RetainedRow>, StoreErr> list_retained(const config::ServeEnv& env,
                                                                std::string_view lease_id) {
  auto id = lease_id_of(lease_id);
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  std::vector<RetainedRow> rows;
  auto inspected = lease_store::inspect_private_store_dir(env.state_dir);
  if (!inspected) {
    return std::unexpected(StoreErr::from(inspected.error()));
  }
  if (!*inspected) {
    return rows;
  }
  const fs::path dir = lease_store::store_dir(env.state_dir);
  auto names = lease_store::readdir_sorted(dir);
  if (!names) {
    return rows;
  }
  const std::string prefix = fmt::format("{}.", *id);
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix) || name.size() <= kShortestResultName ||
        !name.ends_with(".result.json")) {
      continue;
    }
    const fs::path path = dir / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > kMaxRetainedBytes) {
      continue;
    }
    auto record = read_json(path);
    if (!record || !trusted(*record, *id)) {
      continue;
    }
    record->get_if<JsObject>()->set("file", JsValue(base::utf8_lossy::decode(path.string())));
    rows.push_back(RetainedRow{std::move(*record)});
  }
  if (rows.size() < kSortLimit) {
    insertion_order(rows);
    return rows;
  }
  for (const RetainedRow& row : rows) {
    const JsValue* seq = row.row.prop("seq");
    if (seq != nullptr && !seq->is<std::nullptr_t>() && std::isnan(seq_key(row))) {
      return std::unexpected(StoreErr::make(text::kCannotOrder));
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const RetainedRow& a, const RetainedRow& b) {
    return seq_key(a) < seq_key(b);
  });
  return rows;
}

std::expected<bool, StoreErr> retire_receipt(const config::ServeEnv& env,
                                             std::string_view lease_id,
                                             const std::optional<JsValue>& call_id,
                                             std::string_view disposition,
                                             std::optional<std::string_view> reason,
                                             const std::optional<JsValue>& envelope) {
  auto id = lease_id_of(lease_id);
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  auto call = assert_call_id(call_id);
  if (!call) {
    return std::unexpected(std::move(call.error()));
  }
  const fs::path path = result_path(env.state_dir, *id, *call);
  if (disposition == kAccepted) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  }
  const std::optional<JsValue> record = read_json(path);
  JsObject audit;
  audit.set("schema", JsValue(kDispositionSchema));
  audit.set("leaseId", JsValue(*id));
  audit.set("callId", JsValue(*call));
  audit.set("disposition", JsValue(std::string(disposition)));
  if (auto cut = cut_reason(reason)) {
    audit.set("reason", JsValue(*cut));
  }
  audit.set("retiredAt", JsValue(iso_now(env)));
  const JsValue* retained_at = record ? record->prop("retainedAt") : nullptr;
  audit.set("retainedAt",
            retained_at != nullptr && retained_at->truthy() ? *retained_at : JsValue());
  const JsValue* kept = record ? record->prop("envelope") : nullptr;
  if (kept != nullptr && kept->truthy()) {
    audit.set("envelope", *kept);
  } else if (envelope && envelope->truthy()) {
    audit.set("envelope", *envelope);
  } else {
    audit.set("envelope", JsValue());
    audit.set("evidenceMissing", JsValue(true));
  }
  if (auto dir = lease_store::ensure_private_store_dir(env.state_dir); !dir) {
    return false;
  }
  const fs::path audit_path =
      lease_store::store_dir(env.state_dir) / fmt::format(fmt::runtime(kAuditFile), *id, *call);
  if (!write_private_atomically(env, audit_path, base::js::stringify_pretty(JsValue(audit), 2))) {
    return false;
  }
  ::unlink(path.c_str());
  return true;
}

}  // namespace local_gateway::satellite::brain_hand::serve::store
