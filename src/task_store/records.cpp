#include "task_store/records.hpp"

#include <array>
#include <bitset>
#include <charconv>
#include <limits>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/json.hpp"
#include "base/js/utf8.hpp"

namespace task_store {
namespace {

using nlohmann::json;
using orrery_protocol::wire::JsonValue;

inline constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";
inline constexpr std::string_view kTextNotUtf8 = "text contains invalid UTF-8 characters";

// Appends the compact JSON form of a record field by field; remembers the first failure.
class Writer {
public:
  Writer() {
    out_.reserve(128);
    out_.push_back('{');
  }

  void text(std::string_view name, const std::string& value) {
    if (!base::js::is_valid_utf8(value)) {
      fail(kTextNotUtf8);
      return;
    }
    key(name);
    base::js::write_string(out_, value);
  }
  void text(std::string_view name, const std::optional<std::string>& value) {
    if (value) {
      text(name, *value);
    }
  }
  void path(std::string_view name, const std::filesystem::path& value) {
    if (!base::js::is_valid_utf8(value.native())) {
      fail(kPathNotUtf8);
      return;
    }
    key(name);
    base::js::write_string(out_, value.native());
  }
  void path(std::string_view name, const std::optional<std::filesystem::path>& value) {
    if (value) {
      path(name, *value);
    }
  }
  template <class Int>
  void number(std::string_view name, Int value) {
    key(name);
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out_.append(digits.data(), end);
  }
  template <class Int>
  void number(std::string_view name, const std::optional<Int>& value) {
    if (value) {
      number(name, *value);
    }
  }
  void boolean(std::string_view name, bool value) {
    key(name);
    out_.append(value ? "true" : "false");
  }
  void list(std::string_view name, const std::vector<std::string>& values) {
    for (const auto& v : values) {
      if (!base::js::is_valid_utf8(v)) {
        fail(kTextNotUtf8);
        return;
      }
    }
    key(name);
    out_.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) {
        out_.push_back(',');
      }
      base::js::write_string(out_, values[i]);
    }
    out_.push_back(']');
  }
  void list(std::string_view name, const std::optional<std::vector<std::string>>& values) {
    if (values) {
      list(name, *values);
    }
  }
  void value(std::string_view name, const std::optional<JsonValue>& value) {
    if (!value) {
      return;
    }
    try {
      std::string dumped = value->get().dump();
      key(name);
      out_.append(dumped);
    } catch (const json::exception& e) {
      fail(e.what());
    }
  }
  void null(std::string_view name) {
    key(name);
    out_.append("null");
  }

  std::expected<std::string, StoreError> finish() {
    if (failure_) {
      return std::unexpected(record_error(*failure_));
    }
    out_.push_back('}');
    return std::move(out_);
  }

private:
  void key(std::string_view name) {
    if (out_.size() > 1) {
      out_.push_back(',');
    }
    out_.push_back('"');
    out_.append(name);
    out_.append("\":");
  }
  void fail(std::string_view why) {
    if (!failure_) {
      failure_ = std::string(why);
    }
  }

  std::string out_;
  std::optional<std::string> failure_;
};

// Position of `key` among `names`, searched from `hint` on and then from the start (stored rows
// name their fields in declaration order, so the hint is usually right); names.size() when it
// is not one of them.
std::size_t index_of(std::span<const std::string_view> names,
                     std::string_view key,
                     std::size_t hint = 0) {
  for (std::size_t n = 0; n < names.size(); ++n) {
    const std::size_t i = (hint + n) % names.size();
    if (names[i] == key) {
      return i;
    }
  }
  return names.size();
}

// The most fields a record has.
constexpr std::size_t kMaxFields = 40;

// Reads one stored row straight into its field slots (by key for the object form, by position
// for the array form) without building the top-level container; nested values are built by the
// library's own DOM reader. Notes a known field named twice, a top-level value of another type
// and the element count of the array form.
class RowSax {
public:
  using Dom = nlohmann::detail::json_sax_dom_parser<json>;
  enum class Top { None, Object, Array, Scalar };

  RowSax(std::span<const std::string_view> names, std::array<json, kMaxFields>& values)
      : names_(names), values_(values) {}

  bool null() { return nested_ ? nested_->null() : value(json()); }
  bool boolean(bool v) { return nested_ ? nested_->boolean(v) : value(json(v)); }
  bool number_integer(json::number_integer_t v) {
    return nested_ ? nested_->number_integer(v) : value(json(v));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    return nested_ ? nested_->number_unsigned(v) : value(json(v));
  }
  bool number_float(json::number_float_t v, const json::string_t& s) {
    return nested_ ? nested_->number_float(v, s) : value(json(v));
  }
  bool string(json::string_t& v) {
    return nested_ ? nested_->string(v) : value(json(std::move(v)));
  }
  bool binary(json::binary_t& v) { return nested_ ? nested_->binary(v) : value(json(v)); }
  bool start_object(std::size_t n) {
    if (depth_++ == 0) {
      top = Top::Object;
      return true;
    }
    if (!nested_) {
      nested_.emplace(slot());
    }
    return nested_->start_object(n);
  }
  bool key(json::string_t& k) {
    if (depth_ > 1) {
      return nested_->key(k);
    }
    current_ = index_of(names_, k, current_ + 1);
    if (current_ < names_.size()) {
      if (seen_.test(current_)) {
        duplicate = duplicate ? duplicate : std::optional<std::string>(k);
      }
      seen_.set(current_);
    } else {
      current_ = names_.size() - 1;
      skip_ = true;
    }
    return true;
  }
  bool end_object() { return end(&Dom::end_object); }
  bool start_array(std::size_t n) {
    if (depth_++ == 0) {
      top = Top::Array;
      return true;
    }
    if (!nested_) {
      nested_.emplace(slot());
    }
    return nested_->start_array(n);
  }
  bool end_array() { return end(&Dom::end_array); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    failure = e.what();
    return false;
  }

  Top top = Top::None;
  json scalar;               // the top-level value when it is not a container
  std::size_t elements = 0;  // the array form's element count
  std::bitset<64> seen_;     // fields given in the object form
  std::optional<std::string> duplicate;
  std::optional<std::string> failure;

private:
  // Where the next depth-1 value goes: its field's slot, or a scratch value when it is skipped.
  json& slot() {
    if (top == Top::Array) {
      const std::size_t i = elements++;
      if (i < names_.size()) {
        seen_.set(i);
        return values_[i];
      }
      return scratch_;
    }
    if (skip_) {
      skip_ = false;
      return scratch_;
    }
    return values_[current_];
  }
  bool value(json&& v) {
    if (depth_ == 0) {
      top = Top::Scalar;
      scalar = std::move(v);
      return true;
    }
    slot() = std::move(v);
    return true;
  }
  bool end(bool (Dom::*finish)()) {
    --depth_;
    if (depth_ == 0) {
      return true;
    }
    const bool ok = ((*nested_).*finish)();
    if (depth_ == 1) {
      nested_.reset();
    }
    return ok;
  }

  std::span<const std::string_view> names_;
  std::array<json, kMaxFields>& values_;
  json scratch_;
  std::optional<Dom> nested_;
  int depth_ = 0;
  std::size_t current_ = static_cast<std::size_t>(-1);
  bool skip_ = false;
};

// The fields of one stored row, by position in the record's declaration, with the reader's
// rules: object or full-length array form, unknown keys skipped, duplicates and missing or
// mistyped fields refused. The first failure is kept in `error`.
class Reader {
public:
  Reader(std::string_view bytes, std::span<const std::string_view> names, std::string_view what)
      : names_(names) {
    RowSax sax(names_, values_);
    if (!json::sax_parse(bytes.begin(), bytes.end(), &sax) || sax.failure) {
      error = sax.failure ? *sax.failure : "invalid JSON";
      return;
    }
    if (sax.duplicate) {
      error = fmt::format("duplicate field `{}`", *sax.duplicate);
    } else if (sax.top == RowSax::Top::Object) {
      for (std::size_t i = 0; i < names_.size(); ++i) {
        slots_[i] = sax.seen_.test(i) ? &values_[i] : nullptr;
      }
    } else if (sax.top == RowSax::Top::Array) {
      if (sax.elements < names_.size()) {
        error = fmt::format("invalid length {}, expected {} with {} elements", sax.elements, what,
                            names_.size());
      } else if (sax.elements > names_.size()) {
        error = fmt::format("invalid length {}, expected fewer elements in array", sax.elements);
      } else {
        for (std::size_t i = 0; i < names_.size(); ++i) {
          slots_[i] = &values_[i];
        }
      }
    } else {
      error = fmt::format("invalid type: {}, expected {}", sax.scalar.type_name(), what);
    }
  }

  [[nodiscard]] bool ok() const { return error.empty(); }

  bool text(std::size_t i, std::string& out) {
    json* v = required(i);
    if (v == nullptr || !expect(i, *v, v->is_string(), "a string")) {
      return false;
    }
    out = std::move(v->get_ref<std::string&>());
    return true;
  }
  bool text(std::size_t i, std::optional<std::string>& out) {
    json* v = optional(i);
    if (v == nullptr) {
      return ok();
    }
    if (!expect(i, *v, v->is_string(), "a string")) {
      return false;
    }
    out = std::move(v->get_ref<std::string&>());
    return true;
  }
  bool path(std::size_t i, std::filesystem::path& out) {
    std::string text_value;
    if (!text(i, text_value)) {
      return false;
    }
    out = std::move(text_value);
    return true;
  }
  bool path(std::size_t i, std::optional<std::filesystem::path>& out) {
    std::optional<std::string> text_value;
    if (!text(i, text_value)) {
      return false;
    }
    if (text_value) {
      out = std::move(*text_value);
    }
    return true;
  }
  bool boolean(std::size_t i, bool& out) {
    json* v = required(i);
    if (v == nullptr || !expect(i, *v, v->is_boolean(), "a boolean")) {
      return false;
    }
    out = v->get<bool>();
    return true;
  }
  template <class Int>
  bool number(std::size_t i, Int& out) {
    json* v = required(i);
    return v != nullptr && integer(i, *v, out);
  }
  template <class Int>
  bool number(std::size_t i, std::optional<Int>& out) {
    json* v = optional(i);
    if (v == nullptr) {
      return ok();
    }
    Int value{};
    if (!integer(i, *v, value)) {
      return false;
    }
    out = value;
    return true;
  }
  bool list(std::size_t i, std::vector<std::string>& out) {
    json* v = required(i);
    return v != nullptr && strings(i, *v, out);
  }
  bool list(std::size_t i, std::optional<std::vector<std::string>>& out) {
    json* v = optional(i);
    if (v == nullptr) {
      return ok();
    }
    std::vector<std::string> values;
    if (!strings(i, *v, values)) {
      return false;
    }
    out = std::move(values);
    return true;
  }
  bool value(std::size_t i, std::optional<JsonValue>& out) {
    json* v = optional(i);
    if (v != nullptr) {
      out = JsonValue(std::move(*v));
    }
    return ok();
  }

  std::string error;

private:
  // The field's value; nullptr with the error set when it is missing.
  json* required(std::size_t i) {
    if (!ok()) {
      return nullptr;
    }
    if (slots_[i] == nullptr) {
      error = fmt::format("missing field `{}`", names_[i]);
    }
    return slots_[i];
  }
  // The field's value; nullptr when it is missing or null (absent), or after an error.
  json* optional(std::size_t i) const {
    if (!ok() || slots_[i] == nullptr || slots_[i]->is_null()) {
      return nullptr;
    }
    return slots_[i];
  }
  bool expect(std::size_t i, const json& v, bool right, std::string_view wanted) {
    if (!right) {
      error = fmt::format("invalid type: {}, expected {} for field `{}`", v.type_name(), wanted,
                          names_[i]);
    }
    return right;
  }
  template <class Int>
  bool integer(std::size_t i, const json& v, Int& out) {
    constexpr auto kMax = std::numeric_limits<Int>::max();
    constexpr auto kMin = std::numeric_limits<Int>::min();
    bool fits = false;
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      fits = n <= static_cast<std::uint64_t>(kMax);
      out = static_cast<Int>(n);
    } else if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      fits = n >= static_cast<std::int64_t>(kMin) &&
             (n < 0 || static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(kMax));
      out = static_cast<Int>(n);
    } else {
      return expect(i, v, false, "an integer");
    }
    if (!fits) {
      error = fmt::format("invalid value: {}, out of range for field `{}`", v.dump(), names_[i]);
    }
    return fits;
  }
  bool strings(std::size_t i, json& v, std::vector<std::string>& out) {
    if (!expect(i, v, v.is_array(), "a sequence")) {
      return false;
    }
    out.reserve(v.size());
    for (auto& item : v) {
      if (!expect(i, item, item.is_string(), "a string")) {
        return false;
      }
      out.push_back(std::move(item.get_ref<std::string&>()));
    }
    return true;
  }

  std::span<const std::string_view> names_;
  std::array<json, kMaxFields> values_;
  std::array<json*, kMaxFields> slots_{};  // by field position; null when absent
};

constexpr std::array<std::string_view, 14> kTaskFields = {"task_id",
                                                          "goal",
                                                          "workspace_root",
                                                          "connection_id",
                                                          "model",
                                                          "allow_commands",
                                                          "read_only",
                                                          "task_permissions",
                                                          "acceptance",
                                                          "acceptance_note",
                                                          "acceptance_unix_ms",
                                                          "submit_key",
                                                          "created_unix_ms",
                                                          "updated_unix_ms"};

constexpr std::array<std::string_view, 33> kExecutionFields = {"execution_id",
                                                               "task_id",
                                                               "seq",
                                                               "prompt",
                                                               "state",
                                                               "connection_id",
                                                               "wire",
                                                               "model",
                                                               "endpoint",
                                                               "executable",
                                                               "effort",
                                                               "credential_ref",
                                                               "workspace_root",
                                                               "device_id",
                                                               "allow_commands",
                                                               "tool_target",
                                                               "lease_id",
                                                               "hand_device_id",
                                                               "hand_workspace_root",
                                                               "hand_capabilities",
                                                               "native_session_id",
                                                               "native_config_dir",
                                                               "native_version",
                                                               "rules_injected_fingerprint",
                                                               "continues_execution_id",
                                                               "submit_key",
                                                               "command_ids",
                                                               "output",
                                                               "error",
                                                               "last_activity",
                                                               "started_unix_ms",
                                                               "updated_unix_ms",
                                                               "finished_unix_ms"};

constexpr std::array<std::string_view, 15> kToolEventFields = {
    "id",      "execution_id", "round",           "action",
    "ok",      "summary",      "error_code",      "command_id",
    "call_id", "lease_id",     "hand_device_id",  "outcome",
    "receipt", "payload",      "recorded_unix_ms"};

constexpr std::array<std::string_view, 8> kTranscriptFields = {
    "id", "task_id", "execution_id", "seq", "role", "name", "content", "recorded_unix_ms"};

}  // namespace

std::expected<std::string, StoreError> encode(const TaskRecord& r) {
  const auto& f = kTaskFields;
  Writer w;
  w.text(f[0], r.task_id);
  w.text(f[1], r.goal);
  w.path(f[2], r.workspace_root);
  w.text(f[3], r.connection_id);
  w.text(f[4], r.model);
  w.boolean(f[5], r.allow_commands);
  w.boolean(f[6], r.read_only);
  w.value(f[7], r.task_permissions);
  w.text(f[8], r.acceptance);
  w.text(f[9], r.acceptance_note);
  w.number(f[10], r.acceptance_unix_ms);
  w.text(f[11], r.submit_key);
  w.number(f[12], r.created_unix_ms);
  w.number(f[13], r.updated_unix_ms);
  return w.finish();
}

std::expected<std::string, StoreError> encode(const ExecutionRecord& r) {
  const auto& f = kExecutionFields;
  Writer w;
  w.text(f[0], r.execution_id);
  w.text(f[1], r.task_id);
  w.number(f[2], r.seq);
  w.text(f[3], r.prompt);
  w.text(f[4], r.state);
  w.text(f[5], r.connection_id);
  w.text(f[6], r.wire);
  w.text(f[7], r.model);
  w.text(f[8], r.endpoint);
  w.text(f[9], r.executable);
  w.text(f[10], r.effort);
  w.text(f[11], r.credential_ref);
  w.path(f[12], r.workspace_root);
  w.text(f[13], r.device_id);
  w.boolean(f[14], r.allow_commands);
  w.text(f[15], r.tool_target);
  w.text(f[16], r.lease_id);
  w.text(f[17], r.hand_device_id);
  w.path(f[18], r.hand_workspace_root);
  w.list(f[19], r.hand_capabilities);
  w.text(f[20], r.native_session_id);
  w.path(f[21], r.native_config_dir);
  w.text(f[22], r.native_version);
  w.text(f[23], r.rules_injected_fingerprint);
  w.text(f[24], r.continues_execution_id);
  w.text(f[25], r.submit_key);
  w.list(f[26], r.command_ids);
  w.text(f[27], r.output);
  w.value(f[28], r.error);
  w.text(f[29], r.last_activity);
  w.number(f[30], r.started_unix_ms);
  w.number(f[31], r.updated_unix_ms);
  w.number(f[32], r.finished_unix_ms);
  return w.finish();
}

std::expected<std::string, StoreError> encode(const ToolEventRecord& r) {
  const auto& f = kToolEventFields;
  Writer w;
  w.number(f[0], r.id);
  w.text(f[1], r.execution_id);
  w.number(f[2], r.round);
  w.text(f[3], r.action);
  w.boolean(f[4], r.ok);
  w.text(f[5], r.summary);
  w.text(f[6], r.error_code);
  w.text(f[7], r.command_id);
  w.text(f[8], r.call_id);
  w.text(f[9], r.lease_id);
  w.text(f[10], r.hand_device_id);
  w.text(f[11], r.outcome);
  w.value(f[12], r.receipt);
  w.value(f[13], r.payload);
  w.number(f[14], r.recorded_unix_ms);
  return w.finish();
}

std::expected<std::string, StoreError> encode(const TranscriptMessage& r) {
  const auto& f = kTranscriptFields;
  Writer w;
  w.number(f[0], r.id);
  w.text(f[1], r.task_id);
  w.text(f[2], r.execution_id);
  w.number(f[3], r.seq);
  w.text(f[4], r.role);
  if (r.name) {
    w.text(f[5], *r.name);
  } else {
    w.null(f[5]);
  }
  w.text(f[6], r.content);
  w.number(f[7], r.recorded_unix_ms);
  return w.finish();
}

std::expected<TaskRecord, StoreError> decode_task(std::string_view bytes) {
  Reader f(bytes, kTaskFields, "struct TaskRecord");
  TaskRecord r;
  const bool ok = f.ok() && f.text(0, r.task_id) && f.text(1, r.goal) &&
                  f.path(2, r.workspace_root) && f.text(3, r.connection_id) && f.text(4, r.model) &&
                  f.boolean(5, r.allow_commands) && f.boolean(6, r.read_only) &&
                  f.value(7, r.task_permissions) && f.text(8, r.acceptance) &&
                  f.text(9, r.acceptance_note) && f.number(10, r.acceptance_unix_ms) &&
                  f.text(11, r.submit_key) && f.number(12, r.created_unix_ms) &&
                  f.number(13, r.updated_unix_ms);
  if (!ok) {
    return std::unexpected(record_error(f.error));
  }
  return r;
}

std::expected<ExecutionRecord, StoreError> decode_execution(std::string_view bytes) {
  Reader f(bytes, kExecutionFields, "struct ExecutionRecord");
  ExecutionRecord r;
  const bool ok =
      f.ok() && f.text(0, r.execution_id) && f.text(1, r.task_id) && f.number(2, r.seq) &&
      f.text(3, r.prompt) && f.text(4, r.state) && f.text(5, r.connection_id) &&
      f.text(6, r.wire) && f.text(7, r.model) && f.text(8, r.endpoint) && f.text(9, r.executable) &&
      f.text(10, r.effort) && f.text(11, r.credential_ref) && f.path(12, r.workspace_root) &&
      f.text(13, r.device_id) && f.boolean(14, r.allow_commands) && f.text(15, r.tool_target) &&
      f.text(16, r.lease_id) && f.text(17, r.hand_device_id) && f.path(18, r.hand_workspace_root) &&
      f.list(19, r.hand_capabilities) && f.text(20, r.native_session_id) &&
      f.path(21, r.native_config_dir) && f.text(22, r.native_version) &&
      f.text(23, r.rules_injected_fingerprint) && f.text(24, r.continues_execution_id) &&
      f.text(25, r.submit_key) && f.list(26, r.command_ids) && f.text(27, r.output) &&
      f.value(28, r.error) && f.text(29, r.last_activity) && f.number(30, r.started_unix_ms) &&
      f.number(31, r.updated_unix_ms) && f.number(32, r.finished_unix_ms);
  if (!ok) {
    return std::unexpected(record_error(f.error));
  }
  return r;
}

std::expected<ToolEventRecord, StoreError> decode_tool_event(std::string_view bytes) {
  Reader f(bytes, kToolEventFields, "struct ToolEventRecord");
  ToolEventRecord r;
  const bool ok = f.ok() && f.number(0, r.id) && f.text(1, r.execution_id) &&
                  f.number(2, r.round) && f.text(3, r.action) && f.boolean(4, r.ok) &&
                  f.text(5, r.summary) && f.text(6, r.error_code) && f.text(7, r.command_id) &&
                  f.text(8, r.call_id) && f.text(9, r.lease_id) && f.text(10, r.hand_device_id) &&
                  f.text(11, r.outcome) && f.value(12, r.receipt) && f.value(13, r.payload) &&
                  f.number(14, r.recorded_unix_ms);
  if (!ok) {
    return std::unexpected(record_error(f.error));
  }
  return r;
}

std::expected<TranscriptMessage, StoreError> decode_transcript(std::string_view bytes) {
  Reader f(bytes, kTranscriptFields, "struct TranscriptMessage");
  TranscriptMessage r;
  const bool ok = f.ok() && f.number(0, r.id) && f.text(1, r.task_id) &&
                  f.text(2, r.execution_id) && f.number(3, r.seq) && f.text(4, r.role) &&
                  f.text(5, r.name) && f.text(6, r.content) && f.number(7, r.recorded_unix_ms);
  if (!ok) {
    return std::unexpected(record_error(f.error));
  }
  return r;
}

}  // namespace task_store
