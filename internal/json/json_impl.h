// SPDX-License-Identifier: Apache-2.0
// Template parts of the JSON layer: binding nested records, lists and maps,
// and the Encode/Decode/Canonical entry points. Included by json.h only.
//
// Nested readers carry the member path ("profiles.work.keyId",
// "authorities[2].endpoint") so that the one error a decode reports names the
// exact place in the input.
#pragma once

#include <type_traits>
#include <utility>

namespace sealwick::json {

// Binds JSON objects, arrays and maps to C++ records and turns records back into text. Decode
// parses the text and passes the tree to DecodeValue, which wraps it in a Reader and calls the
// record's ReadJSON; that may call Object, List or Map, which open a sub-reader per nested object
// and recurse. A sub-reader's error is handed up through Fail, so it surfaces in the outermost
// Status. Encode and Canonical run the other way, through writeAny and a Writer that appends to a
// local string.
template <class T>
void Reader::Object(std::string_view name, T& out) {
  const Value* v = expect(name, Value::value_t::object, "an object");
  if (v == nullptr) return;
  Reader sub = nested(*v, member(name));
  ReadJSON(sub, out);
  if (!sub.ok()) Fail(sub.error_);
}

template <class T>
void Reader::Object(std::string_view name, std::optional<T>& out) {
  const Value* v = expect(name, Value::value_t::object, "an object");
  if (v == nullptr) return;
  // Starts from a fresh record, so an earlier value in out is replaced whole; the plain overload
  // fills the existing record in place.
  T item{};
  Reader sub = nested(*v, member(name));
  ReadJSON(sub, item);
  if (!sub.ok()) Fail(sub.error_);
  out = std::move(item);
}

template <class T>
void Reader::List(std::string_view name, std::vector<T>& out) {
  const Value* v = expect(name, Value::value_t::array, "an array");
  if (v == nullptr) return;
  // Elements gather in a local vector, so a failure at any index returns with out unchanged.
  std::vector<T> items;
  items.reserve(v->size());
  const std::string base = member(name);
  for (size_t i = 0; i < v->size(); ++i) {
    const Value& e = (*v)[i];
    T item{};
    // A null element skips decoding but is still pushed as a default T, which keeps later elements
    // at their input index.
    if (!e.is_null()) {
      // With base "authorities" and i = 2 this gives "authorities[2]", which the sub-reader
      // extends for its own members.
      std::string path = base + "[" + std::to_string(i) + "]";
      if (!e.is_object()) {
        Fail(path + " must be an object, not " + e.type_name());
        return;
      }
      Reader sub = nested(e, std::move(path));
      ReadJSON(sub, item);
      if (!sub.ok()) {
        Fail(sub.error_);
        return;
      }
    }
    items.push_back(std::move(item));
  }
  out = std::move(items);
}

template <class T>
void Reader::List(std::string_view name, std::optional<std::vector<T>>& out) {
  const Value* v = Find(name);
  if (v == nullptr) return;
  std::vector<T> items;
  List(name, items);  // records any error
  // A null or wrongly typed value leaves out as it was, while an empty array gives an engaged,
  // empty list.
  if (v->is_array()) out = std::move(items);
}

template <class T>
void Reader::Map(std::string_view name, std::map<std::string, std::optional<T>>& out) {
  const Value* v = expect(name, Value::value_t::object, "an object");
  if (v == nullptr) return;
  std::map<std::string, std::optional<T>> items;
  const std::string base = member(name);
  for (auto it = v->begin(); it != v->end(); ++it) {
    const Value& e = it.value();
    // The slot is created before the null test, so a null member keeps its key with an empty
    // optional.
    std::optional<T>& slot = items[it.key()];
    if (e.is_null()) continue;
    std::string path = base + "." + it.key();
    if (!e.is_object()) {
      Fail(path + " must be an object, not " + e.type_name());
      return;
    }
    T item{};
    Reader sub = nested(e, std::move(path));
    ReadJSON(sub, item);
    if (!sub.ok()) {
      Fail(sub.error_);
      return;
    }
    slot = std::move(item);
  }
  out = std::move(items);
}

template <class T>
void Reader::Map(std::string_view name,
                 std::optional<std::map<std::string, std::optional<T>>>& out) {
  const Value* v = Find(name);
  if (v == nullptr) return;
  std::map<std::string, std::optional<T>> items;
  Map(name, items);  // records any error
  // Same rule as the optional List: only an object engages out, and {} gives an empty map.
  if (v->is_object()) out = std::move(items);
}

template <class T>
errors::Status DecodeValue(const Value& value, T& out, std::string path) {
  // Null counts as success and leaves out untouched, so Decode of the text null returns a default
  // T.
  if (value.is_null()) return {};
  if (!value.is_object()) {
    return errors::Fail(errors::Plain((path.empty() ? std::string("value") : path) +
                                      " must be an object, not " + value.type_name()));
  }
  Reader reader(value, std::move(path));
  ReadJSON(reader, out);
  return reader.Status();
}

template <class T>
errors::Result<T> Decode(std::string_view text, const ParseOptions& options) {
  auto parsed = Parse(text, options);
  if (!parsed) return errors::Fail(parsed.error());
  T out{};
  if (auto st = DecodeValue(*parsed, out); !st) return errors::Fail(st.error());
  return out;
}

namespace detail {
template <class T>
void writeAny(Writer& w, const T& record) {
  // The branch not taken is discarded at compile time, so a Value needs no WriteJSON overload.
  if constexpr (std::is_same_v<T, Value>) {
    w.Write(record);
  } else {
    WriteJSON(w, record);
  }
}
}  // namespace detail

template <class T>
std::string Encode(const T& record, Style style) {
  std::string out;
  Writer w(out, style);
  detail::writeAny(w, record);
  return out;
}

template <class T>
errors::Result<std::string> Canonical(const T& record) {
  std::string compact;
  Writer w(compact, kCompactHTML);
  detail::writeAny(w, record);
  // Must come before the text is used: the Writer puts null in place of a NaN or infinity, so the
  // text alone would still parse and hide the error.
  if (auto st = w.status(); !st) {
    return errors::Fail(errors::Wrap(st.error(), "JSON canonicalization failed"));
  }
  return CanonicalFromText(compact);
}

}  // namespace sealwick::json
