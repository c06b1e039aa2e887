// SPDX-License-Identifier: Apache-2.0
// Records described once. A record lists its members, in the order of its
// format, next to its definition:
//
//   constexpr auto Describe(json::Tag<Payload>) {
//     return json::Fields(json::Member("did", &Payload::DID),
//                         json::Optional("reason", &Payload::Reason));
//   }
//
// and both directions follow from that one list: ReadJSON binds each member
// by the Reader's rules (exact name, else any letter case; null or absent
// leaves the field; unknown members ignored), WriteJSON writes them in list
// order, leaving out an Optional member whose field is empty. Empty means ""
// for text, 0, false, an empty list or map, and an absent optional; an
// optional record is empty only when absent. A Member whose field is an
// absent optional is written as null. The field's type picks the JSON form,
// so a description has no types to get wrong; Shapes() gives them to checks
// that hold a document to its format.
//
// A record with a rule no list can say (a streamed body, a legacy member
// folded into another) keeps hand-written code beside its description.
//
// Included by json.h only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace sealwick::json {

template <class T>
struct Tag {};

// A member of record R held in its field of type F.
template <class R, class F>
struct Field {
  std::string_view name;
  F R::*field;
  bool optional = false;  // left out when empty
  bool lenient = false;   // a member of the wrong type is ignored, at any depth
  // Whether the value counts as present, when the usual notion of empty
  // does not suit the format.
  bool (*present)(const F&) = nullptr;
};

// Always written.
template <class R, class F>
constexpr Field<R, F> Member(std::string_view name, F R::*field) {
  return {name, field};
}

// Left out when empty (or, with `present`, when that says it is absent).
template <class R, class F>
constexpr Field<R, F> Optional(std::string_view name, F R::*field,
                               bool (*present)(const F&) = nullptr) {
  return {name, field, true, false, present};
}

// Read leniently: a wrong type leaves the field empty instead of failing.
template <class R, class F>
constexpr Field<R, F> Lenient(Field<R, F> f) {
  f.lenient = true;
  return f;
}

template <class... F>
constexpr std::tuple<F...> Fields(F... fields) {
  return {fields...};
}

// Found by argument-dependent lookup in the record's namespace.
void Describe() = delete;

template <class T>
concept Described = requires {
  Describe(Tag<T>{});
};

// The JSON form a field's type takes.
enum class Shape {
  kString,
  kInteger,
  kBool,
  kStringList,
  kStringMap,
  kObject,
  kObjectList,
  kObjectMap,
  kAny,
};

struct MemberShape {
  std::string_view Name;
  Shape Type;
  bool Optional;
};

namespace fields {

template <class T>
struct isOptional : std::false_type {};
template <class T>
struct isOptional<std::optional<T>> : std::true_type {};

template <class T>
struct unwrap {
  using type = T;
};
template <class T>
struct unwrap<std::optional<T>> {
  using type = T;
};

template <class T>
struct isList : std::false_type {};
template <class T>
struct isList<std::vector<T>> : std::true_type {};

template <class T>
struct isRecordMap : std::false_type {};
template <class T>
struct isRecordMap<std::map<std::string, std::optional<T>>> : std::true_type {};

template <class F>
constexpr Shape shapeOf() {
  using T = typename unwrap<F>::type;
  if constexpr (std::is_same_v<T, std::string>) {
    return Shape::kString;
  } else if constexpr (std::is_same_v<T, bool>) {
    return Shape::kBool;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return Shape::kInteger;
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return Shape::kStringList;
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    return Shape::kStringMap;
  } else if constexpr (std::is_same_v<T, Value>) {
    return Shape::kAny;
  } else if constexpr (isList<T>::value) {
    static_assert(Described<typename T::value_type>, "a list holds text or described records");
    return Shape::kObjectList;
  } else if constexpr (isRecordMap<T>::value) {
    return Shape::kObjectMap;
  } else {
    static_assert(Described<T>, "a field is text, an integer, a flag, a list, a map or a record");
    return Shape::kObject;
  }
}

template <class F>
bool isEmpty(const F& v) {
  if constexpr (isOptional<F>::value) {
    if constexpr (std::is_same_v<typename F::value_type, Value>) {
      return !v;  // a value that is there, whatever it holds
    } else {
      return !v || isEmpty(*v);
    }
  } else if constexpr (std::is_same_v<F, int64_t>) {
    return v == 0;
  } else if constexpr (std::is_same_v<F, bool>) {
    return !v;
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;  // a record that is there
  }
}

template <class F>
void readValue(Reader& r, std::string_view name, F& out) {
  constexpr Shape shape = shapeOf<F>();
  if constexpr (shape == Shape::kString) {
    r.String(name, out);
  } else if constexpr (shape == Shape::kInteger) {
    r.Int(name, out);
  } else if constexpr (shape == Shape::kBool) {
    r.Bool(name, out);
  } else if constexpr (shape == Shape::kStringList) {
    r.StringList(name, out);
  } else if constexpr (shape == Shape::kStringMap) {
    r.StringMap(name, out);
  } else if constexpr (shape == Shape::kAny) {
    r.Any(name, out);
  } else if constexpr (shape == Shape::kObjectList) {
    r.List(name, out);
  } else if constexpr (shape == Shape::kObjectMap) {
    r.Map(name, out);
  } else {
    r.Object(name, out);
  }
}

template <class F>
void writeValue(Writer& w, const F& v) {
  if constexpr (isOptional<F>::value) {
    if (v) {
      writeValue(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (std::is_same_v<F, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<F, int64_t>) {
    w.Int(v);
  } else if constexpr (std::is_same_v<F, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_same_v<F, Value>) {
    w.Write(v);
  } else if constexpr (isList<F>::value) {
    w.BeginArray();
    for (const auto& item : v) writeValue(w, item);
    w.EndArray();
  } else if constexpr (std::is_same_v<F, std::map<std::string, std::string>> ||
                       isRecordMap<F>::value) {
    w.BeginObject();
    for (const auto& [key, item] : v) {
      w.Key(key);
      writeValue(w, item);
    }
    w.EndObject();
  } else {
    WriteJSON(w, v);
  }
}

template <class R, class F>
constexpr MemberShape shapeOfField(const Field<R, F>& f) {
  return {f.name, shapeOf<F>(), f.optional};
}

template <class R, class F>
void readField(Reader& r, R& record, const Field<R, F>& f) {
  if (f.lenient) {
    Reader lenient = r.Lenient();
    readValue(lenient, f.name, record.*f.field);
  } else {
    readValue(r, f.name, record.*f.field);
  }
}

template <class R, class F>
void writeField(Writer& w, const R& record, const Field<R, F>& f, std::string_view except) {
  const F& v = record.*f.field;
  if (f.name == except) return;
  if (f.optional && (f.present != nullptr ? !f.present(v) : isEmpty(v))) return;
  w.Key(f.name);
  writeValue(w, v);
}

}  // namespace fields

template <Described T>
void ReadJSON(Reader& r, T& out) {
  std::apply([&](const auto&... f) { (fields::readField(r, out, f), ...); }, Describe(Tag<T>{}));
}

// The members of a record in order, without the braces around them, less the
// one named `except` (a caller that writes that one itself).
template <Described T>
void WriteMembers(Writer& w, const T& v, std::string_view except = {}) {
  std::apply([&](const auto&... f) { (fields::writeField(w, v, f, except), ...); },
             Describe(Tag<T>{}));
}

template <Described T>
void WriteJSON(Writer& w, const T& v) {
  w.BeginObject();
  WriteMembers(w, v);
  w.EndObject();
}

// Name, JSON form and optionality of each member, in order.
template <Described T>
constexpr auto Shapes() {
  return std::apply(
      [](const auto&... f) {
        return std::array<MemberShape, sizeof...(f)>{fields::shapeOfField(f)...};
      },
      Describe(Tag<T>{}));
}

}  // namespace sealwick::json
