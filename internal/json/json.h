// SPDX-License-Identifier: Apache-2.0
// The one JSON layer of the system.
//
// Reading: text is parsed into a DOM (nlohmann::ordered_json) and then bound to
// records through a Reader. A member matches its field by exact name, else the
// first member whose name is equal without regard to ASCII letter case.
// Absent and null members leave the field as it is; unknown members are
// ignored; a member of the wrong JSON type is an error naming the member.
// Integers are 64-bit signed; a fraction or exponent in an integer field is an
// error. Nothing throws out of this layer.
//
// Writing: a streaming Writer in the styles the formats need (canonical,
// compact with <>& escaped, two-space indented), with records writing their
// own members in field order. Long strings are copied in runs, never per
// character, so a base64 file body writes at memory speed.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace sealwick::json {

// Members keep their input order; the canonical writer sorts on output.
using Value = nlohmann::ordered_json;

// Nesting deeper than this is refused while parsing, before any recursion.
inline constexpr size_t kMaxDepth = 512;

struct ParseOptions {
  // A member name given twice in one object is an error (else the last value
  // wins, kept at the first position).
  bool rejectDuplicateKeys = false;
};

// Parses exactly one JSON value; only whitespace may follow it. Invalid UTF-8,
// numbers outside the double range and nesting beyond kMaxDepth are errors.
errors::Result<Value> Parse(std::string_view text, const ParseOptions& options = {});

// ---------------------------------------------------------------------------
// Reading records

class Reader {
 public:
  // `object` must be a JSON object; `path` prefixes member names in errors.
  explicit Reader(const Value& object, std::string path = {});

  // The member by exact name, else case-insensitively; nullptr when absent.
  // A member that is null counts as absent.
  const Value* Find(std::string_view name) const;

  void String(std::string_view name, std::string& out);
  void Int(std::string_view name, int64_t& out);
  void Bool(std::string_view name, bool& out);
  void StringList(std::string_view name, std::vector<std::string>& out);
  void StringList(std::string_view name, std::optional<std::vector<std::string>>& out);
  void StringMap(std::string_view name, std::map<std::string, std::string>& out);
  // Any JSON value, kept as parsed; absent or null leaves `out` empty.
  void Any(std::string_view name, std::optional<Value>& out);

  // Nested records: T is read by the free function `void ReadJSON(Reader&, T&)`
  // found by argument-dependent lookup (generated from the record's
  // description, json/fields.h, or written by hand).
  template <class T>
  void Object(std::string_view name, T& out);
  template <class T>
  void Object(std::string_view name, std::optional<T>& out);
  template <class T>
  void List(std::string_view name, std::vector<T>& out);
  template <class T>
  void List(std::string_view name, std::optional<std::vector<T>>& out);
  // A map of records; a null entry becomes an absent optional.
  template <class T>
  void Map(std::string_view name, std::map<std::string, std::optional<T>>& out);
  template <class T>
  void Map(std::string_view name, std::optional<std::map<std::string, std::optional<T>>>& out);

  // The same object read leniently: a member of the wrong type, at any depth,
  // is ignored as if it were absent, and nothing is recorded as an error.
  Reader Lenient() const;

  // Records the first error; later ones are dropped (never when lenient).
  void Fail(std::string message);
  bool ok() const { return error_.empty(); }
  errors::Status Status() const;
  const std::string& path() const { return path_; }

 private:
  std::string member(std::string_view name) const;
  const Value* expect(std::string_view name, Value::value_t type, const char* typeName);
  // A reader of a nested object, as lenient as this one.
  Reader nested(const Value& object, std::string path) const;

  const Value& object_;
  std::string path_;
  std::string error_;
  bool lenient_ = false;
};

// Parses text as one JSON object and binds it to T with ReadJSON. A JSON null
// gives an empty T, like a null member.
template <class T>
errors::Result<T> Decode(std::string_view text, const ParseOptions& options = {});

// Binds an already parsed value (an object, or null for an empty T) to T.
template <class T>
errors::Status DecodeValue(const Value& value, T& out, std::string path = {});

// ---------------------------------------------------------------------------
// Writing

struct Style {
  bool escapeHTML = false;       // < > & as \u003c \u003e \u0026
  bool invalidAsEscape = false;  // a byte that is not valid UTF-8 as \ufffd (else the
                                 // three bytes of U+FFFD)
  int indent = 0;                // spaces per level; 0 writes compactly
  bool sortKeys = false;         // sort members of generic Values by byte order
};

// Canonical form of signed JSON: sorted keys, compact, <>& raw, U+FFFD bytes.
inline constexpr Style kCanonical{false, false, 0, true};
// DID documents, bundles, .meta on one line.
inline constexpr Style kCompactHTML{true, true, 0, false};
// .vrfy files.
inline constexpr Style kIndented{false, true, 2, false};
// .meta files.
inline constexpr Style kIndentedHTML{true, true, 2, false};

class Writer {
 public:
  Writer(std::string& out, Style style);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Bool(bool v);
  void Null();
  // Shortest round-trip text; plain from 1e-6 up to 1e21, exponent form
  // (1e+21, 1e-7) outside.
  void Double(double v);
  // A generic value (objects sorted when the style says so).
  void Write(const Value& v);

  // Record members: Key + value; the Omit forms skip empty values. The bool
  // forms take exactly bool so that a string literal never becomes a flag.
  void Member(std::string_view key, std::string_view s) {
    Key(key);
    String(s);
  }
  void Member(std::string_view key, const char* s) {
    Key(key);
    String(s);
  }
  void Member(std::string_view key, int64_t v) {
    Key(key);
    Int(v);
  }
  template <std::same_as<bool> B>
  void Member(std::string_view key, B v) {
    Key(key);
    Bool(v);
  }
  void MemberOmitEmpty(std::string_view key, std::string_view s) {
    if (!s.empty()) Member(key, s);
  }
  void MemberOmitEmpty(std::string_view key, const char* s) {
    MemberOmitEmpty(key, std::string_view(s));
  }
  void MemberOmitEmpty(std::string_view key, int64_t v) {
    if (v != 0) Member(key, v);
  }
  template <std::same_as<bool> B>
  void MemberOmitEmpty(std::string_view key, B v) {
    if (v) {
      Key(key);
      Bool(v);
    }
  }
  void StringList(std::string_view key, const std::vector<std::string>& list);
  // null when absent.
  void StringList(std::string_view key, const std::optional<std::vector<std::string>>& list);

  const Style& style() const { return style_; }

  // A value JSON cannot hold (NaN, infinity) is written as null and recorded
  // here; the first such error is kept.
  void Fail(std::string message);
  errors::Status status() const;

 private:
  void beforeValue();
  void newline();

  std::string& out_;
  Style style_;
  struct Level {
    bool isObject;
    bool empty;
  };
  std::vector<Level> stack_;
  bool afterKey_ = false;
  std::string error_;
};

// Appends s as a quoted JSON string in the given style (the one escaping
// routine every writer shares).
void AppendString(std::string& out, std::string_view s, const Style& style);

// Records are written by the free function `void WriteJSON(Writer&, const T&)`
// (generated from the record's description, json/fields.h, or written by hand);
// a Value is written as it is. No trailing line feed: files that end with one
// append it themselves.
template <class T>
std::string Encode(const T& record, Style style);

// Writes a record (or a generic Value) compactly, parses it back and writes it
// canonically; the bytes every signature covers. No trailing line feed. The
// errors already name the failing step ("JSON canonicalization failed", "JSON
// re-parse failed", "JSON re-marshal failed") with the cause attached, so
// callers pass them on unchanged.
template <class T>
errors::Result<std::string> Canonical(const T& record);
// Canonical form of a generic value; NaN and infinities become null.
std::string CanonicalValue(const Value& v);
// The step after writing: parse compact JSON text and write it canonically.
errors::Result<std::string> CanonicalFromText(std::string_view compact);

}  // namespace sealwick::json

#include "json/fields.h"
#include "json/json_impl.h"
