// printf-style formatting for the system's fixed messages. The verbs follow
// the notation the messages are written in: %s text, %d integer, %v a value's
// usual text, %q a double-quoted text with backslash escapes, %w an error's
// text (the error stays reachable when formatted through errors::Errorf),
// %x hexadecimal, %f a real number, with flags, width and precision
// (%-24s, %.1f). Padding counts characters, not bytes.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace sealwick::errors {
class ErrorValue;
}

namespace sealwick::text {

class Arg {
 public:
  enum class Kind { None, Str, Int, Uint, Double, Bool, Err };

  Arg() = default;
  Arg(std::string_view s) : kind_(Kind::Str), str_(s) {}
  Arg(const std::string& s) : kind_(Kind::Str), str_(s) {}
  Arg(const char* s) : kind_(Kind::Str), str_(s) {}
  Arg(bool b) : kind_(Kind::Bool), int_(b) {}
  Arg(double d) : kind_(Kind::Double), dbl_(d) {}
  template <std::signed_integral T>
  Arg(T i) : kind_(Kind::Int), int_(i) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Arg(T u) : kind_(Kind::Uint), uint_(u) {}
  Arg(std::shared_ptr<const errors::ErrorValue> e) : kind_(Kind::Err), err_(std::move(e)) {}
  template <class E>
    requires std::derived_from<E, errors::ErrorValue>
  Arg(std::shared_ptr<const E> e) : kind_(Kind::Err), err_(std::move(e)) {}

  Kind kind() const { return kind_; }
  std::string_view str() const { return str_; }
  int64_t i() const { return int_; }
  uint64_t u() const { return uint_; }
  double d() const { return dbl_; }
  const std::shared_ptr<const errors::ErrorValue>& err() const { return err_; }

 private:
  Kind kind_ = Kind::None;
  std::string_view str_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double dbl_ = 0;
  std::shared_ptr<const errors::ErrorValue> err_;
};

// wrapped, when given, receives the error consumed by the first %w.
std::string SprintfArgs(std::string_view format, std::span<const Arg> args,
                        std::shared_ptr<const errors::ErrorValue>* wrapped = nullptr);

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  const Arg list[] = {Arg(args)..., Arg()};
  return SprintfArgs(format, std::span(list, sizeof...(Args)));
}

// Quote writes s in double quotes: \" and \\ escaped, \a \b \f \n \r \t \v,
// \xNN for other control bytes and for bytes that are not valid UTF-8,
// \uNNNN or \UNNNNNNNN for characters that are not printable; printable
// characters, non-ASCII included, stay as they are.
std::string Quote(std::string_view s);

// Number of characters (code points; invalid bytes count one each).
size_t RuneCount(std::string_view s);

}  // namespace sealwick::text
