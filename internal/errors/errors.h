// SPDX-License-Identifier: Apache-2.0
// The error values every operation of the system returns. SealwickError is a
// fixed message plus an optional cause; its text reads from the outermost step
// to the root cause ("failed to hash file: No such file or directory"). Other
// error kinds (plain "tsa: ..." errors, resolution failures) share the same
// base so callers can walk a chain with Is and As.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "errors/format.h"

namespace sealwick::errors {

class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  virtual std::string Error() const = 0;
  virtual std::shared_ptr<const ErrorValue> Unwrap() const { return nullptr; }
};

using Error = std::shared_ptr<const ErrorValue>;

// The system's own error: a lower-case message naming the failing step.
class SealwickError final : public ErrorValue {
 public:
  SealwickError(std::string message, std::shared_ptr<const ErrorValue> cause)
      : Message(std::move(message)), Cause(std::move(cause)) {}
  std::string Error() const override;
  std::shared_ptr<const ErrorValue> Unwrap() const override { return Cause; }

  const std::string Message;
  const std::shared_ptr<const ErrorValue> Cause;
};

// A plain error: a text and, when built with %w, the wrapped cause.
class PlainError final : public ErrorValue {
 public:
  PlainError(std::string text, std::shared_ptr<const ErrorValue> cause)
      : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Error() const override { return text_; }
  std::shared_ptr<const ErrorValue> Unwrap() const override { return cause_; }

 private:
  std::string text_;
  std::shared_ptr<const ErrorValue> cause_;
};

Error New(std::string message);
Error Wrap(Error cause, std::string message);

template <class... Args>
Error Newf(FormatString<Args...> format, const Args&... args) {
  return New(Format(format, args...));
}

// Errorf formats like Newf but makes a plain error; the argument consumed by
// %w stays reachable through Unwrap.
Error ErrorfArgs(std::string_view format, std::span<const Arg> args);
template <class... Args>
Error Errorf(WrapFormatString<Args...> format, const Args&... args) {
  const Arg list[] = {Arg(args)..., Arg()};
  return ErrorfArgs(format.Text(), std::span(list, sizeof...(Args)));
}

// An error of the operating system: strerror's text, and the errno value
// for callers that tell "not there" from other failures.
class SystemError final : public ErrorValue {
 public:
  explicit SystemError(int code);
  // A code with the system's own text for it (Windows' errors, mapped to the
  // nearest errno value so callers can still test the code).
  SystemError(int code, std::string text) : code_(code), text_(std::move(text)) {}
  std::string Error() const override { return text_; }
  int Code() const { return code_; }

 private:
  int code_;
  std::string text_;
};

Error FromErrno(int err);
// An error of a library (OpenSSL, libcurl) as a plain error.
Error Plain(std::string text);

// Is reports whether target is err or anything err wraps.
bool Is(const Error& err, const Error& target);

// As finds the first error of kind T in the chain.
template <class T>
const T* As(const Error& err) {
  for (const ErrorValue* e = err.get(); e != nullptr; e = e->Unwrap().get()) {
    if (auto* hit = dynamic_cast<const T*>(e)) return hit;
  }
  return nullptr;
}

inline std::string Text(const Error& err) {
  return err ? err->Error() : std::string();
}

// Result of an operation that may fail; dropping it unread is a warning.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}
};

using Status = Result<void>;

inline std::unexpected<Error> Fail(Error err) {
  return std::unexpected<Error>(std::move(err));
}

}  // namespace sealwick::errors
