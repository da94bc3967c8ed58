#pragma once
// Where record writers put their JSON: compact text, a generic `nlohmann::json` tree, or the
// RFC 8785 canonical writer of canonical.hpp. A record writer calls the same operations for
// all three, so each record has one writer. Writers are confined to one thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace workflow_protocol::codec {

class JsonOut {
public:
  virtual ~JsonOut() = default;

  virtual void begin_object() = 0;
  // A member's key; its value follows. The key must stay valid until the object's
  // `end_object` (a canonical writer orders the members when the object ends).
  virtual void key(std::string_view key) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void string(std::string_view text) = 0;
  virtual void i64(std::int64_t value) = 0;
  virtual void u64(std::uint64_t value) = 0;
  virtual void f64(double value) = 0;
  virtual void boolean(bool value) = 0;
  virtual void null() = 0;
  // A generic JSON value, copied unchanged (a canonical writer reorders its keys).
  virtual void json(const nlohmann::json& value) = 0;
};

// Compact JSON text appended to `out` (which must outlive the writer): no white space, members
// in the order written, strings escaped as JSON requires and no further, integers in decimal,
// floats in JavaScript's number form (non-finite ones as null).
[[nodiscard]] std::unique_ptr<JsonOut> compact_writer(std::string& out);

// A generic JSON tree stored into `out` (which must outlive the writer) when the top-level value
// is complete; its objects order keys by bytes.
[[nodiscard]] std::unique_ptr<JsonOut> tree_writer(nlohmann::json& out);

// Walks a generic JSON value into `out` operation by operation.
void write_tree(JsonOut& out, const nlohmann::json& value);

}  // namespace workflow_protocol::codec
