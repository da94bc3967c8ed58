#include "workflow_protocol/codec/json_out.hpp"

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/js/json.hpp"
#include "base/js/number.hpp"

namespace workflow_protocol::codec {
namespace {

class CompactWriter final : public JsonOut {
public:
  explicit CompactWriter(std::string& out) : out_(out) {}

  void begin_object() override { open('{'); }
  void key(std::string_view key) override {
    comma();
    base::js::write_string(out_, key);
    out_ += ':';
    need_comma_ = false;
  }
  void end_object() override { close('}'); }
  void begin_array() override { open('['); }
  void end_array() override { close(']'); }
  void string(std::string_view text) override {
    comma();
    base::js::write_string(out_, text);
    need_comma_ = true;
  }
  void i64(std::int64_t value) override {
    comma();
    out_ += std::to_string(value);
    need_comma_ = true;
  }
  void u64(std::uint64_t value) override {
    comma();
    out_ += std::to_string(value);
    need_comma_ = true;
  }
  void f64(double value) override {
    comma();
    if (std::isfinite(value)) {
      base::js::append_number(out_, value);
    } else {
      out_ += "null";
    }
    need_comma_ = true;
  }
  void boolean(bool value) override {
    comma();
    out_ += value ? "true" : "false";
    need_comma_ = true;
  }
  void null() override {
    comma();
    out_ += "null";
    need_comma_ = true;
  }
  void json(const nlohmann::json& value) override { write_tree(*this, value); }

private:
  void comma() {
    if (need_comma_) {
      out_ += ',';
    }
  }
  void open(char bracket) {
    comma();
    out_ += bracket;
    need_comma_ = false;
  }
  void close(char bracket) {
    out_ += bracket;
    need_comma_ = true;
  }

  std::string& out_;
  bool need_comma_ = false;
};

class TreeWriter final : public JsonOut {
public:
  explicit TreeWriter(nlohmann::json& out) : out_(out) {}

  void begin_object() override { open(nlohmann::json::object()); }
  void key(std::string_view key) override { key_ = std::string(key); }
  void end_object() override { close(); }
  void begin_array() override { open(nlohmann::json::array()); }
  void end_array() override { close(); }
  void string(std::string_view text) override { put(nlohmann::json(std::string(text))); }
  void i64(std::int64_t value) override { put(nlohmann::json(value)); }
  void u64(std::uint64_t value) override { put(nlohmann::json(value)); }
  void f64(double value) override { put(nlohmann::json(value)); }
  void boolean(bool value) override { put(nlohmann::json(value)); }
  void null() override { put(nlohmann::json(nullptr)); }
  void json(const nlohmann::json& value) override { put(value); }

private:
  // Places `value` in the open container (or as the result) and gives its stored address.
  nlohmann::json* put(nlohmann::json value) {
    if (open_.empty()) {
      out_ = std::move(value);
      return &out_;
    }
    nlohmann::json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    nlohmann::json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  void open(nlohmann::json empty) { open_.push_back(put(std::move(empty))); }
  void close() { open_.pop_back(); }

  nlohmann::json& out_;
  std::vector<nlohmann::json*> open_;
  std::string key_;
};

}  // namespace

std::unique_ptr<JsonOut> compact_writer(std::string& out) {
  return std::make_unique<CompactWriter>(out);
}

std::unique_ptr<JsonOut> tree_writer(nlohmann::json& out) {
  return std::make_unique<TreeWriter>(out);
}

void write_tree(JsonOut& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object:
      out.begin_object();
      for (const auto& [key, member] : value.items()) {
        out.key(key);
        write_tree(out, member);
      }
      out.end_object();
      return;
    case nlohmann::json::value_t::array:
      out.begin_array();
      for (const auto& element : value) {
        write_tree(out, element);
      }
      out.end_array();
      return;
    case nlohmann::json::value_t::string:
      out.string(value.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::boolean:
      out.boolean(value.get<bool>());
      return;
    case nlohmann::json::value_t::number_integer:
      out.i64(value.get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      out.u64(value.get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      out.f64(value.get<double>());
      return;
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out.null();
      return;
  }
}

}  // namespace workflow_protocol::codec
