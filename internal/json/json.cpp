// SPDX-License-Identifier: Apache-2.0
// Reading side of the JSON layer: the parser front end and record binding.
//
// Parsing goes through nlohmann's event (SAX) interface into our own tree
// builder rather than its DOM parser, for three reasons: nesting is capped
// before it can exhaust the stack of anything that later walks the tree,
// duplicate member names are found in constant time per member (the ordered
// object type would otherwise search linearly for every member, quadratic on a
// hostile file), and a caller may ask for duplicates to be refused. The parser
// reports errors through the event interface, so nothing throws; the catch
// below only turns an allocation failure into an error value.
#include "json/json.h"

#include <algorithm>
#include <new>
#include <unordered_map>

#include "text/strings.h"

namespace sealwick::json {
namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// category adds nothing for a reader of ours.
// The parser's message without its category, and with the token it quotes
// ("last read: '...'") cut to a short escaped excerpt: that token is the
// input's, and an unterminated string can make it a megabyte long.
std::string stripCategory(std::string message) {
  if (!message.empty() && message[0] == '[') {
    if (size_t end = message.find("] "); end != std::string::npos) message.erase(0, end + 2);
  }
  constexpr std::string_view kLastRead = "last read: '";
  const size_t start = message.find(kLastRead);
  if (start == std::string::npos) return message;
  const size_t from = start + kLastRead.size();
  size_t to = message.rfind("'; expected ");
  if (to == std::string::npos || to < from) to = message.rfind('\'');
  if (to == std::string::npos || to < from) return message;
  const std::string token = message.substr(from, to - from);
  return message.substr(0, from) + text::EscapeControls(text::Excerpt(token)) + message.substr(to);
}

class treeBuilder {
 public:
  treeBuilder(Value& root, const ParseOptions& options) : root_(root), options_(options) {}

  bool null() { return put(Value(nullptr)) != nullptr; }
  bool boolean(bool v) { return put(Value(v)) != nullptr; }
  bool number_integer(Value::number_integer_t v) { return put(Value(v)) != nullptr; }
  bool number_unsigned(Value::number_unsigned_t v) { return put(Value(v)) != nullptr; }
  bool number_float(Value::number_float_t v, const Value::string_t&) {
    return put(Value(v)) != nullptr;
  }
  bool string(Value::string_t& v) { return put(Value(std::move(v))) != nullptr; }
  bool binary(Value::binary_t& v) { return put(Value::binary(std::move(v))) != nullptr; }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Value::string_t& k) {
    frame& f = stack_.back();
    auto& members = f.node->get_ref<Value::object_t&>();
    if (size_t at = f.find(members, k); at != kNone) {
      if (options_.rejectDuplicateKeys) {
        error_ = "duplicate member name \"" + k + "\"";
        return false;
      }
      // Last value wins, at the first position.
      pending_ = &(members.begin() + at)->second;
      return true;
    }
    f.remember(k, members.size());
    members.Container::emplace_back(std::move(k), nullptr);
    pending_ = &members.back().second;
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    if (error_.empty()) error_ = stripCategory(ex.what());
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // Small objects are searched directly; an index is built once one grows.
  static constexpr size_t kIndexFrom = 16;

  struct frame {
    Value* node;
    std::unordered_map<std::string, size_t> index;

    size_t find(const Value::object_t& members, const std::string& k) const {
      if (members.size() < kIndexFrom) {
        for (size_t i = 0; i < members.size(); ++i) {
          if ((members.begin() + i)->first == k) return i;
        }
        return kNone;
      }
      auto it = index.find(k);
      return it == index.end() ? kNone : it->second;
    }
    void remember(const std::string& k, size_t at) {
      if (at + 1 < kIndexFrom) return;
      if (index.empty()) {
        const auto& members = node->get_ref<const Value::object_t&>();
        for (size_t i = 0; i < members.size(); ++i) index.emplace((members.begin() + i)->first, i);
      }
      index.emplace(k, at);
    }
  };

  Value* put(Value&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* parent = stack_.back().node;
    if (parent->is_array()) {
      auto& items = parent->get_ref<Value::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *pending_ = std::move(v);
    return pending_;
  }

  bool open(Value&& v) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    // Children are only added to the innermost open container, so pointers
    // to the open ones stay valid while their parents' storage grows.
    Value* node = put(std::move(v));
    stack_.push_back(frame{node, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Value& root_;
  const ParseOptions& options_;
  std::vector<frame> stack_;
  Value* pending_ = nullptr;
  std::string error_;
};

}  // namespace

errors::Result<Value> Parse(std::string_view text, const ParseOptions& options) {
  // The parser takes a NUL byte for the end of its input, so whatever follows
  // one would go unread; raw NUL is never valid JSON (in a string it must be
  // written \u0000).
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const std::string_view before = text.substr(0, nul);
    const size_t lineStart = before.rfind('\n') + 1;  // 0 when there is none
    return errors::Fail(
        errors::Plain(errors::Format("parse error at line %d, column %d: raw NUL byte",
                                     std::ranges::count(before, '\n') + 1, nul - lineStart + 1)));
  }
  Value root;
  treeBuilder builder(root, options);
  bool ok = false;
  try {
    ok = Value::sax_parse(text.data(), text.data() + text.size(), &builder,
                          Value::input_format_t::json, /*strict=*/true,
                          /*ignore_comments=*/false);
  } catch (const std::bad_alloc&) {
    return errors::Fail(errors::Plain("out of memory while parsing JSON"));
  } catch (const std::exception& ex) {
    return errors::Fail(errors::Plain(stripCategory(ex.what())));
  }
  if (!ok) {
    std::string message = builder.error().empty() ? "invalid JSON" : builder.error();
    return errors::Fail(errors::Plain(std::move(message)));
  }
  return root;
}

// ---------------------------------------------------------------------------
// Reader

Reader::Reader(const Value& object, std::string path) : object_(object), path_(std::move(path)) {}

const Value* Reader::Find(std::string_view name) const {
  if (!object_.is_object()) return nullptr;
  const auto& members = object_.get_ref<const Value::object_t&>();
  const Value* folded = nullptr;
  for (const auto& [key, value] : members) {
    if (key == name) return value.is_null() ? nullptr : &value;
    if (folded == nullptr && text::EqualFoldASCII(key, name)) folded = &value;
  }
  return folded == nullptr || folded->is_null() ? nullptr : folded;
}

std::string Reader::member(std::string_view name) const {
  if (path_.empty()) return std::string(name);
  std::string out = path_;
  out += '.';
  out += name;
  return out;
}

// Reading goes on after an error so that the other fields are still filled;
// callers that need a clean record look at Status().
const Value* Reader::expect(std::string_view name, Value::value_t type, const char* typeName) {
  const Value* v = Find(name);
  if (v == nullptr) return nullptr;
  if (v->type() != type) {
    Fail(member(name) + " must be " + typeName + ", not " + v->type_name());
    return nullptr;
  }
  return v;
}

void Reader::String(std::string_view name, std::string& out) {
  if (const Value* v = expect(name, Value::value_t::string, "a string")) {
    out = v->get_ref<const std::string&>();
  }
}

void Reader::Int(std::string_view name, int64_t& out) {
  const Value* v = Find(name);
  if (v == nullptr) return;
  switch (v->type()) {
    case Value::value_t::number_integer:
      out = v->get<int64_t>();
      return;
    case Value::value_t::number_unsigned: {
      uint64_t u = v->get<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX)) {
        Fail(member(name) + " must be a 64-bit integer, not " + std::to_string(u));
        return;
      }
      out = static_cast<int64_t>(u);
      return;
    }
    case Value::value_t::number_float:
      // Fractions, exponents and integers beyond 64 bits all arrive as doubles.
      Fail(member(name) + " must be a 64-bit integer, not a number with a fraction or exponent" +
           " or beyond 64 bits");
      return;
    default:
      Fail(member(name) + " must be an integer, not " + v->type_name());
  }
}

void Reader::Bool(std::string_view name, bool& out) {
  if (const Value* v = expect(name, Value::value_t::boolean, "a boolean")) out = v->get<bool>();
}

void Reader::StringList(std::string_view name, std::vector<std::string>& out) {
  const Value* v = expect(name, Value::value_t::array, "an array");
  if (v == nullptr) return;
  std::vector<std::string> items;
  items.reserve(v->size());
  for (size_t i = 0; i < v->size(); ++i) {
    const Value& e = (*v)[i];
    if (e.is_null()) {
      items.emplace_back();
    } else if (e.is_string()) {
      items.push_back(e.get_ref<const std::string&>());
    } else {
      Fail(member(name) + "[" + std::to_string(i) + "] must be a string, not " + e.type_name());
      return;
    }
  }
  out = std::move(items);
}

void Reader::StringList(std::string_view name, std::optional<std::vector<std::string>>& out) {
  const Value* v = Find(name);
  if (v == nullptr) return;
  std::vector<std::string> items;
  StringList(name, items);  // records any error
  if (v->is_array()) out = std::move(items);
}

void Reader::StringMap(std::string_view name, std::map<std::string, std::string>& out) {
  const Value* v = expect(name, Value::value_t::object, "an object");
  if (v == nullptr) return;
  std::map<std::string, std::string> items;
  for (auto it = v->begin(); it != v->end(); ++it) {
    const Value& e = it.value();
    if (e.is_null()) {
      items[it.key()];
    } else if (e.is_string()) {
      items[it.key()] = e.get_ref<const std::string&>();
    } else {
      Fail(member(name) + "." + it.key() + " must be a string, not " + e.type_name());
      return;
    }
  }
  out = std::move(items);
}

void Reader::Any(std::string_view name, std::optional<Value>& out) {
  if (const Value* v = Find(name)) out = *v;
}

Reader Reader::Lenient() const {
  Reader r(object_, path_);
  r.lenient_ = true;
  return r;
}

Reader Reader::nested(const Value& object, std::string path) const {
  Reader r(object, std::move(path));
  r.lenient_ = lenient_;
  return r;
}

// Every reading error leaves its field as it was, so a lenient reader only
// has to forget them.
void Reader::Fail(std::string message) {
  if (!lenient_ && error_.empty()) error_ = std::move(message);
}

errors::Status Reader::Status() const {
  if (error_.empty()) return {};
  return errors::Fail(errors::Plain(error_));
}

// ---------------------------------------------------------------------------
// Canonical form

errors::Result<std::string> CanonicalFromText(std::string_view compact) {
  auto tree = Parse(compact);
  if (!tree) return errors::Fail(errors::Wrap(tree.error(), "JSON re-parse failed"));
  std::string out;
  Writer w(out, kCanonical);
  w.Write(*tree);
  if (auto st = w.status(); !st) {
    return errors::Fail(errors::Wrap(st.error(), "JSON re-marshal failed"));
  }
  return out;
}

std::string CanonicalValue(const Value& v) {
  std::string out;
  Writer w(out, kCanonical);
  w.Write(v);
  return out;
}

}  // namespace sealwick::json
