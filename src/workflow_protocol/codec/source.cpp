#include "workflow_protocol/codec/source.hpp"

#include <vector>

#include <nlohmann/json.hpp>

namespace workflow_protocol::codec {
namespace {

ReadError syntax_error(std::string_view message) {
  return ReadError{std::string(message), std::nullopt};
}

std::optional<std::size_t> index_of(std::string_view name,
                                    std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      return i;
    }
  }
  return std::nullopt;
}

// JSON text through the tokenizer.
class TextSource final : public Source {
public:
  explicit TextSource(TextReader& reader) : in_(reader) {}

  Result<Shape> open_record(std::string_view expected) override {
    in_.skip_space();
    const auto c = in_.peek();
    if (c == '{' || c == '[') {
      if (auto s = open(); !s) {
        return std::unexpected(std::move(s.error()));
      }
      return c == '{' ? Shape::Object : Shape::Array;
    }
    return std::unexpected(in_.invalid_type_here(expected));
  }

  Status open_object(std::string_view expected) override {
    in_.skip_space();
    if (in_.peek() == '{') {
      return open();
    }
    return std::unexpected(in_.invalid_type_here(expected));
  }

  Status open_list() override {
    in_.skip_space();
    if (in_.peek() == '[') {
      return open();
    }
    return std::unexpected(in_.invalid_type_here(expect::kSequence));
  }

  Result<std::optional<std::string_view>> next_key() override {
    auto c = separator('}', syntax::kEofObject, syntax::kExpectedObjectCommaOrEnd);
    if (!c) {
      return std::unexpected(std::move(c.error()));
    }
    if (!*c) {
      return std::optional<std::string_view>();
    }
    if (**c != '"') {
      return std::unexpected(in_.past_peek(syntax::kKeyMustBeString));
    }
    auto key = in_.string();
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    key_ = std::move(*key);
    return std::optional<std::string_view>(key_);
  }

  Status to_value() override {
    in_.skip_space();
    if (!in_.peek()) {
      return std::unexpected(in_.here(syntax_error(syntax::kEofObject)));
    }
    if (in_.peek() != ':') {
      return std::unexpected(in_.past_peek(syntax::kExpectedColon));
    }
    in_.bump();
    return {};
  }

  Status skip() override { return in_.skip_value(); }

  Status close_object() override { return close(); }

  Result<bool> next_element() override {
    auto c = separator(']', syntax::kEofList, syntax::kExpectedListCommaOrEnd);
    if (!c) {
      return std::unexpected(std::move(c.error()));
    }
    return c->has_value();
  }

  Status close_record_array(std::size_t /*taken*/) override {
    in_.skip_space();
    const auto c = in_.peek();
    if (!c) {
      return std::unexpected(in_.here(syntax_error(syntax::kEofList)));
    }
    if (*c == ']') {
      return close();
    }
    if (*c == ',') {
      in_.bump();
      in_.skip_space();
      return std::unexpected(
          in_.past_peek(in_.peek() == ']' ? syntax::kTrailingComma : syntax::kTrailingCharacters));
    }
    return std::unexpected(in_.past_peek(syntax::kTrailingCharacters));
  }

  Status close_list() override { return close(); }

  Result<std::string> read_string() override {
    in_.skip_space();
    if (in_.peek() == '"') {
      return in_.string();
    }
    return std::unexpected(in_.invalid_type_here(expect::kString));
  }

  Result<bool> read_bool() override {
    in_.skip_space();
    const auto c = in_.peek();
    if (c == 't' || c == 'f') {
      if (auto s = in_.literal(c == 't' ? "true" : "false"); !s) {
        return std::unexpected(std::move(s.error()));
      }
      return c == 't';
    }
    return std::unexpected(in_.invalid_type_here(expect::kBoolean));
  }

  Result<Integer> read_integer(std::string_view expected) override {
    in_.skip_space();
    const auto c = in_.peek();
    if (!(c == '-' || (c && *c >= '0' && *c <= '9'))) {
      return std::unexpected(in_.invalid_type_here(expected));
    }
    auto n = in_.number();
    if (!n) {
      return std::unexpected(std::move(n.error()));
    }
    switch (n->kind) {
      case Number::Kind::Unsigned:
        return Integer{false, n->u64, 0};
      case Number::Kind::Signed:
        return Integer{true, 0, n->i64};
      case Number::Kind::Float:
        break;
    }
    return std::unexpected(in_.here(invalid_type(n->found(), expected)));
  }

  Result<bool> take_null() override {
    in_.skip_space();
    if (in_.peek() != 'n') {
      return false;
    }
    if (auto s = in_.literal("null"); !s) {
      return std::unexpected(std::move(s.error()));
    }
    return true;
  }

  Result<std::size_t> read_variant(std::span<const std::string_view> names) override {
    in_.skip_space();
    const auto c = in_.peek();
    if (!c) {
      return std::unexpected(in_.here(syntax_error(syntax::kEofValue)));
    }
    if (*c == '"') {
      return variant_name(names);
    }
    if (*c != '{') {
      return std::unexpected(in_.past_peek(syntax::kExpectedValue));
    }
    // {name: null}
    if (auto s = in_.enter(); !s) {
      return std::unexpected(std::move(s.error()));
    }
    in_.bump();
    in_.skip_space();
    const auto k = in_.peek();
    if (!k) {
      return std::unexpected(in_.here(syntax_error(syntax::kEofObject)));
    }
    if (*k != '"') {
      return std::unexpected(
          in_.past_peek(*k == '}' ? syntax::kExpectedValue : syntax::kKeyMustBeString));
    }
    auto index = variant_name(names);
    if (!index) {
      return index;
    }
    if (auto s = to_value(); !s) {
      return std::unexpected(std::move(s.error()));
    }
    auto null = take_null();
    if (!null) {
      return std::unexpected(std::move(null.error()));
    }
    if (!*null) {
      return std::unexpected(in_.invalid_type_here(expect::kUnit));
    }
    in_.skip_space();
    if (!in_.peek()) {
      return std::unexpected(in_.here(syntax_error(syntax::kEofObject)));
    }
    if (in_.peek() != '}') {
      return std::unexpected(in_.past_peek(syntax::kExpectedValue));
    }
    in_.bump();
    in_.leave();
    return index;
  }

  Result<std::size_t> read_identifier(std::span<const std::string_view> names) override {
    in_.skip_space();
    if (in_.peek() == '"') {
      return variant_name(names);
    }
    return std::unexpected(in_.invalid_type_here(expect::kVariantIdentifier));
  }

  Result<Buffered> take_buffered() override { return in_.buffer_value(tracks_path()); }

  void skip_space() override { in_.skip_space(); }

  ReadError place(ReadError error) override { return in_.here(std::move(error)); }

  ReadError settle(ReadError error, Shape open) override {
    if (error.position) {
      return error;
    }
    in_.skip_space();
    const auto c = in_.peek();
    if (c == (open == Shape::Object ? '}' : ']')) {
      in_.bump();
    } else if (open == Shape::Array && c == ',') {
      in_.bump();
      in_.skip_space();
    }
    return in_.here(std::move(error));
  }

private:
  Status open() {
    if (auto s = in_.enter(); !s) {
      return s;
    }
    in_.bump();
    first_.push_back(true);
    return {};
  }

  Status close() {
    in_.skip_space();
    in_.bump();  // the closing bracket, which `separator` saw
    in_.leave();
    first_.pop_back();
    return {};
  }

  // Moves past the separator before the next element or entry. Gives the byte that starts it,
  // or nothing when `close` ends the container (not consumed).
  Result<std::optional<unsigned char>> separator(char close,
                                                 std::string_view eof,
                                                 std::string_view expected_comma) {
    in_.skip_space();
    auto c = in_.peek();
    if (!c) {
      return std::unexpected(in_.here(syntax_error(eof)));
    }
    if (*c == close) {
      return std::optional<unsigned char>();
    }
    if (first_.back()) {
      first_.back() = false;
    } else if (*c == ',') {
      in_.bump();
      in_.skip_space();
      c = in_.peek();
      if (!c) {
        return std::unexpected(in_.here(syntax_error(syntax::kEofValue)));
      }
      if (*c == close) {
        return std::unexpected(in_.past_peek(syntax::kTrailingComma));
      }
    } else {
      return std::unexpected(in_.past_peek(expected_comma));
    }
    return std::optional<unsigned char>(*c);
  }

  Result<std::size_t> variant_name(std::span<const std::string_view> names) {
    auto name = in_.string();
    if (!name) {
      return std::unexpected(std::move(name.error()));
    }
    if (auto i = index_of(*name, names)) {
      return *i;
    }
    return std::unexpected(in_.here(unknown_variant(*name, names)));
  }

  TextReader& in_;
  std::vector<bool> first_;  // per open container: no element or entry read yet
  std::string key_;
};

std::string describe(const Buffered& value) {
  switch (value.kind) {
    case Buffered::Kind::Null:
      return found::null();
    case Buffered::Kind::Bool:
      return found::boolean(value.boolean);
    case Buffered::Kind::Unsigned:
      return found::unsigned_integer(value.u64);
    case Buffered::Kind::Signed:
      return found::integer(value.i64);
    case Buffered::Kind::Float:
      return found::floating(value.f64);
    case Buffered::Kind::String:
      return found::string(value.text);
    case Buffered::Kind::Array:
      return found::sequence();
    case Buffered::Kind::Object:
      return found::map();
  }
  return found::null();
}

// Node-tree sources share the walk; `Tree` says how a node is inspected.
struct BufferedTree {
  using Node = Buffered;
  static bool is_object(const Node& n) { return n.kind == Buffered::Kind::Object; }
  static bool is_array(const Node& n) { return n.kind == Buffered::Kind::Array; }
  static bool is_null(const Node& n) { return n.kind == Buffered::Kind::Null; }
  static bool is_string(const Node& n) { return n.kind == Buffered::Kind::String; }
  static bool is_bool(const Node& n) { return n.kind == Buffered::Kind::Bool; }
  static std::size_t size(const Node& n) { return is_object(n) ? n.entries.size() : n.elements.size(); }
  static std::string_view key(const Node& n, std::size_t i) { return n.entries[i].first; }
  static const Node& entry(const Node& n, std::size_t i) { return n.entries[i].second; }
  static const Node& element(const Node& n, std::size_t i) { return n.elements[i]; }
  static const std::string& text(const Node& n) { return n.text; }
  static bool boolean(const Node& n) { return n.boolean; }
  static std::optional<Integer> integer(const Node& n) {
    if (n.kind == Buffered::Kind::Unsigned) {
      return Integer{false, n.u64, 0};
    }
    if (n.kind == Buffered::Kind::Signed) {
      return Integer{true, 0, n.i64};
    }
    return std::nullopt;
  }
  static std::string found(const Node& n) { return describe(n); }
  static Buffered buffered(const Node& n) { return n; }
  static std::string too_long(std::size_t taken) { return elements_in_sequence(taken); }
};

Buffered to_buffered(const nlohmann::json& value) {
  Buffered out;
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      out.kind = Buffered::Kind::Bool;
      out.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      out.kind = Buffered::Kind::Unsigned;
      out.u64 = value.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      const auto v = value.get<std::int64_t>();
      out.kind = v < 0 ? Buffered::Kind::Signed : Buffered::Kind::Unsigned;
      out.i64 = v;
      out.u64 = static_cast<std::uint64_t>(v);
      break;
    }
    case nlohmann::json::value_t::number_float:
      out.kind = Buffered::Kind::Float;
      out.f64 = value.get<double>();
      break;
    case nlohmann::json::value_t::string:
      out.kind = Buffered::Kind::String;
      out.text = value.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      out.kind = Buffered::Kind::Array;
      for (const auto& element : value) {
        out.elements.push_back(to_buffered(element));
      }
      break;
    case nlohmann::json::value_t::object:
      out.kind = Buffered::Kind::Object;
      for (const auto& [key, member] : value.items()) {
        out.entries.emplace_back(key, to_buffered(member));
      }
      break;
    default:
      break;
  }
  return out;
}

struct JsonTree {
  using Node = nlohmann::json;
  static bool is_object(const Node& n) { return n.is_object(); }
  static bool is_array(const Node& n) { return n.is_array(); }
  static bool is_null(const Node& n) { return n.is_null(); }
  static bool is_string(const Node& n) { return n.is_string(); }
  static bool is_bool(const Node& n) { return n.is_boolean(); }
  static std::size_t size(const Node& n) { return n.size(); }
  static const std::string& text(const Node& n) { return n.get_ref<const std::string&>(); }
  static bool boolean(const Node& n) { return n.get<bool>(); }
  static std::optional<Integer> integer(const Node& n) {
    if (n.is_number_unsigned()) {
      return Integer{false, n.get<std::uint64_t>(), 0};
    }
    if (n.is_number_integer()) {
      const auto v = n.get<std::int64_t>();
      return v < 0 ? Integer{true, 0, v} : Integer{false, static_cast<std::uint64_t>(v), 0};
    }
    return std::nullopt;
  }
  static std::string found(const Node& n) { return found::of(n); }
  static Buffered buffered(const Node& n) { return to_buffered(n); }
  static std::string too_long(std::size_t /*taken*/) {
    return std::string(expect::kFewerElementsInArray);
  }
};

// A cursor over a tree of nodes. Object entries of a `nlohmann::json` are visited through
// iterators (its keys in byte order), those of a buffered value by index (text order).
template <typename Tree>
class NodeSource final : public Source {
  using Node = typename Tree::Node;

public:
  explicit NodeSource(const Node& root) : cur_(&root) {}

  Result<Shape> open_record(std::string_view expected) override {
    if (Tree::is_object(*cur_)) {
      push();
      return Shape::Object;
    }
    if (Tree::is_array(*cur_)) {
      push();
      return Shape::Array;
    }
    return std::unexpected(invalid_type(Tree::found(*cur_), expected));
  }

  Status open_object(std::string_view expected) override {
    if (!Tree::is_object(*cur_)) {
      return std::unexpected(invalid_type(Tree::found(*cur_), expected));
    }
    push();
    return {};
  }

  Status open_list() override {
    if (!Tree::is_array(*cur_)) {
      return std::unexpected(invalid_type(Tree::found(*cur_), expect::kSequence));
    }
    push();
    return {};
  }

  Result<std::optional<std::string_view>> next_key() override {
    Frame& f = frames_.back();
    if (f.index >= Tree::size(*f.node)) {
      return std::optional<std::string_view>();
    }
    std::string_view key;
    if constexpr (std::is_same_v<Node, nlohmann::json>) {
      if (f.index == 0) {
        f.it = f.node->cbegin();
      } else {
        ++f.it;
      }
      key = f.it.key();
      cur_ = &*f.it;
    } else {
      key = Tree::key(*f.node, f.index);
      cur_ = &Tree::entry(*f.node, f.index);
      key_at_.reset();
      for (const auto& [index, position] : f.node->repeats) {
        if (index == f.index) {
          key_at_ = position;
          break;
        }
      }
    }
    ++f.index;
    return std::optional<std::string_view>(key);
  }

  Status to_value() override {
    key_at_.reset();
    return {};
  }
  Status skip() override { return {}; }
  Status close_object() override {
    key_at_.reset();
    frames_.pop_back();
    return {};
  }

  Result<bool> next_element() override {
    Frame& f = frames_.back();
    if (f.index >= Tree::size(*f.node)) {
      return false;
    }
    if constexpr (std::is_same_v<Node, nlohmann::json>) {
      cur_ = &(*f.node)[f.index];
    } else {
      cur_ = &Tree::element(*f.node, f.index);
    }
    ++f.index;
    return true;
  }

  Status close_record_array(std::size_t taken) override {
    const std::size_t total = Tree::size(*frames_.back().node);
    frames_.pop_back();
    if (total > taken) {
      return std::unexpected(invalid_length(total, Tree::too_long(taken)));
    }
    return {};
  }

  Status close_list() override {
    frames_.pop_back();
    return {};
  }

  Result<std::string> read_string() override {
    if (!Tree::is_string(*cur_)) {
      return std::unexpected(invalid_type(Tree::found(*cur_), expect::kString));
    }
    return Tree::text(*cur_);
  }

  Result<bool> read_bool() override {
    if (!Tree::is_bool(*cur_)) {
      return std::unexpected(invalid_type(Tree::found(*cur_), expect::kBoolean));
    }
    return Tree::boolean(*cur_);
  }

  Result<Integer> read_integer(std::string_view expected) override {
    if (auto i = Tree::integer(*cur_)) {
      return *i;
    }
    return std::unexpected(invalid_type(Tree::found(*cur_), expected));
  }

  Result<bool> take_null() override { return Tree::is_null(*cur_); }

  Result<std::size_t> read_variant(std::span<const std::string_view> names) override {
    std::string_view name;
    if (Tree::is_string(*cur_)) {
      name = Tree::text(*cur_);
    } else if (Tree::is_object(*cur_)) {
      if (Tree::size(*cur_) != 1) {
        return std::unexpected(invalid_value(found::map(), expect::kMapWithSingleKey));
      }
      push();
      auto key = next_key();
      frames_.pop_back();
      name = **key;
      if (auto i = index_of(name, names); i && !Tree::is_null(*cur_)) {
        return std::unexpected(invalid_type(Tree::found(*cur_), expect::kUnit));
      }
    } else {
      return std::unexpected(invalid_type(Tree::found(*cur_), expect::kStringOrMap));
    }
    if (auto i = index_of(name, names)) {
      return *i;
    }
    return std::unexpected(unknown_variant(name, names));
  }

  Result<std::size_t> read_identifier(std::span<const std::string_view> names) override {
    if (Tree::is_string(*cur_)) {
      const std::string& name = Tree::text(*cur_);
      if (auto i = index_of(name, names)) {
        return *i;
      }
      return std::unexpected(unknown_variant(name, names));
    }
    if constexpr (std::is_same_v<Node, Buffered>) {
      if (cur_->kind == Buffered::Kind::Unsigned) {
        if (cur_->u64 < names.size()) {
          return static_cast<std::size_t>(cur_->u64);
        }
        return std::unexpected(
            invalid_value(found::unsigned_integer(cur_->u64), variant_index(names.size())));
      }
    }
    return std::unexpected(invalid_type(Tree::found(*cur_), expect::kVariantIdentifier));
  }

  Result<Buffered> take_buffered() override { return Tree::buffered(*cur_); }

  // A failure about a repeated key (between `next_key` and `to_value`) is placed where the
  // repetition stood in the text the value was read from, when that was noted.
  ReadError place(ReadError error) override {
    if (key_at_ && !error.position) {
      error.position = key_at_;
    }
    return error;
  }

private:
  struct Frame {
    const Node* node;
    std::size_t index = 0;
    // Only used for `nlohmann::json` objects.
    typename std::conditional_t<std::is_same_v<Node, nlohmann::json>,
                                nlohmann::json::const_iterator,
                                int> it{};
  };

  void push() { frames_.push_back(Frame{cur_, 0, {}}); }

  const Node* cur_;
  std::vector<Frame> frames_;
  std::optional<Position> key_at_;  // where the current key, a noted repetition, stood
};

}  // namespace

std::string found::of(const Buffered& value) {
  return describe(value);
}

std::string Integer::found() const {
  return negative ? found::integer(i64) : found::unsigned_integer(u64);
}

std::unique_ptr<Source> text_source(TextReader& reader) {
  return std::make_unique<TextSource>(reader);
}

std::unique_ptr<Source> buffered_source(const Buffered& value) {
  return std::make_unique<NodeSource<BufferedTree>>(value);
}

std::unique_ptr<Source> tree_source(const nlohmann::json& value) {
  return std::make_unique<NodeSource<JsonTree>>(value);
}

}  // namespace workflow_protocol::codec
