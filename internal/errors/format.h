// SPDX-License-Identifier: Apache-2.0
// printf-style formatting for the system's fixed messages, checked when the
// program is compiled. The verbs follow the notation the messages are
// written in: %s text, %d integer, %v a value's usual text, %q a
// double-quoted text with backslash escapes, %w an error's text whose error
// stays reachable (errors::Errorf only), %x hexadecimal, %f %e %g a real
// number, with flags, width and precision (%-24s, %.1f). Padding counts
// characters, not bytes.
//
// A format string is a FormatString<Args...>: its constructor is consteval
// and refuses a verb that does not suit its argument, a missing or extra
// argument and an unknown verb, so a broken template stops the build
// instead of printing a broken message. It lives here, at the bottom, because
// error values are built with it; text::Format is the same formatter.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace sealwick::errors {

class ErrorValue;

enum class ArgKind { None, Str, Int, Uint, Double, Bool, Err };

// The kind a value of type T is formatted as; None for unsupported types.
template <class T>
constexpr ArgKind ArgKindOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::same_as<U, bool>) {
    return ArgKind::Bool;
  } else if constexpr (std::convertible_to<const U&, std::string_view>) {
    return ArgKind::Str;
  } else if constexpr (std::signed_integral<U>) {
    return ArgKind::Int;
  } else if constexpr (std::unsigned_integral<U>) {
    return ArgKind::Uint;
  } else if constexpr (std::floating_point<U>) {
    return ArgKind::Double;
  } else if constexpr (std::convertible_to<const U&, std::shared_ptr<const ErrorValue>>) {
    return ArgKind::Err;
  } else {
    return ArgKind::None;
  }
}

// Why format does not fit arguments of these kinds, or nullptr when it does.
// wrapping: whether %w is allowed (only a wrapping error keeps its cause).
constexpr const char* CheckFormat(std::string_view format, std::initializer_list<ArgKind> kinds,
                                  bool wrapping) {
  const ArgKind* next = kinds.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i >= format.size()) return "format ends inside a verb";
    if (format[i] == '%') continue;
    while (i < format.size() && std::string_view("-+0 #").find(format[i]) != std::string_view::npos)
      ++i;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    if (i < format.size() && format[i] == '.') {
      ++i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    }
    if (i >= format.size()) return "format ends inside a verb";
    if (next == kinds.end()) return "more verbs than arguments";
    const ArgKind k = *next++;
    if (k == ArgKind::None) return "argument of a type the formatter does not know";
    bool fits = false;
    switch (format[i]) {
      case 'v':
        fits = true;
        break;
      case 's':
      case 'q':
        fits = k == ArgKind::Str || k == ArgKind::Err;
        break;
      case 'd':
        fits = k == ArgKind::Int || k == ArgKind::Uint;
        break;
      case 'x':
      case 'X':
        fits = k == ArgKind::Str || k == ArgKind::Int || k == ArgKind::Uint;
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'g':
        fits = k == ArgKind::Double;
        break;
      case 'w':
        if (!wrapping) return "%w outside errors::Errorf";
        fits = k == ArgKind::Err;
        break;
      default:
        return "unknown verb";
    }
    if (!fits) return "verb does not suit its argument";
  }
  if (next != kinds.end()) return "more arguments than verbs";
  return nullptr;
}

namespace detail {
// Reached only by a format string that failed CheckFormat: calling a
// function that is not constexpr from a consteval constructor stops the
// build, and the compiler's message names the function, which names the
// fault, and shows the call.
void formatEndsInsideAVerb();
void formatHasMoreVerbsThanArguments();
void formatHasMoreArgumentsThanVerbs();
void argumentTypeCannotBeFormatted();
void percentWIsOnlyForErrorf();
void formatHasAnUnknownVerb();
void verbDoesNotSuitItsArgument();
}  // namespace detail

template <bool Wrapping, class... Args>
class BasicFormatString {
 public:
  template <class S>
  requires std::convertible_to<const S&, std::string_view>
  consteval BasicFormatString(const S& s) : text_(s) {
    const char* fault = CheckFormat(text_, {ArgKindOf<Args>()...}, Wrapping);
    if (fault == nullptr) return;
    const std::string_view why = fault;
    if (why == "format ends inside a verb")
      detail::formatEndsInsideAVerb();
    else if (why == "more verbs than arguments")
      detail::formatHasMoreVerbsThanArguments();
    else if (why == "more arguments than verbs")
      detail::formatHasMoreArgumentsThanVerbs();
    else if (why == "%w outside errors::Errorf")
      detail::percentWIsOnlyForErrorf();
    else if (why == "unknown verb")
      detail::formatHasAnUnknownVerb();
    else if (why == "verb does not suit its argument")
      detail::verbDoesNotSuitItsArgument();
    else
      detail::argumentTypeCannotBeFormatted();
  }
  constexpr std::string_view Text() const { return text_; }

 private:
  std::string_view text_;
};

// The format parameter of Format and Newf; Args are deduced from the other
// parameters only.
template <class... Args>
using FormatString = BasicFormatString<false, std::type_identity_t<Args>...>;
// The format parameter of Errorf, where %w is allowed.
template <class... Args>
using WrapFormatString = BasicFormatString<true, std::type_identity_t<Args>...>;

// One argument, type-erased for the formatting engine.
class Arg {
 public:
  Arg() = default;
  Arg(std::string_view s) : kind_(ArgKind::Str), str_(s) {}
  Arg(const std::string& s) : kind_(ArgKind::Str), str_(s) {}
  Arg(const char* s) : kind_(ArgKind::Str), str_(s) {}
  Arg(bool b) : kind_(ArgKind::Bool), int_(b) {}
  template <std::floating_point T>
  Arg(T d) : kind_(ArgKind::Double), dbl_(static_cast<double>(d)) {}
  template <std::signed_integral T>
  Arg(T i) : kind_(ArgKind::Int), int_(i) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Arg(T u) : kind_(ArgKind::Uint), uint_(u) {}
  template <class E>
  requires std::convertible_to < const std::shared_ptr<const E>
  &,
      std::shared_ptr < const ErrorValue >> Arg(const std::shared_ptr<const E>& e)
      : kind_(ArgKind::Err),
  err_(e) {}
  template <class E>
  requires std::convertible_to < const std::shared_ptr<E>
  &,
      std::shared_ptr < const ErrorValue >> Arg(const std::shared_ptr<E>& e)
      : kind_(ArgKind::Err),
  err_(e) {}

  ArgKind kind() const { return kind_; }
  std::string_view str() const { return str_; }
  int64_t i() const { return int_; }
  uint64_t u() const { return uint_; }
  double d() const { return dbl_; }
  const std::shared_ptr<const ErrorValue>& err() const { return err_; }

 private:
  ArgKind kind_ = ArgKind::None;
  std::string_view str_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double dbl_ = 0;
  std::shared_ptr<const ErrorValue> err_;
};

// The engine behind Format, Newf and Errorf. wrapped, when given, receives
// the error consumed by the first %w.
std::string FormatArgs(std::string_view format, std::span<const Arg> args,
                       std::shared_ptr<const ErrorValue>* wrapped = nullptr);

template <class... Args>
std::string Format(FormatString<Args...> format, const Args&... args) {
  const Arg list[] = {Arg(args)..., Arg()};
  return FormatArgs(format.Text(), std::span(list, sizeof...(Args)));
}

// Quote writes s in double quotes: \" and \\ escaped, \a \b \f \n \r \t \v,
// \xNN for other control bytes and for bytes that are not valid UTF-8,
// \uNNNN or \UNNNNNNNN for characters that are not printable; printable
// characters, non-ASCII included, stay as they are.
std::string Quote(std::string_view s);

// Number of characters (code points; invalid bytes count one each).
size_t RuneCount(std::string_view s);

}  // namespace sealwick::errors
