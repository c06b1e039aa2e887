// SPDX-License-Identifier: Apache-2.0
#include "errors/errors.h"

#include <cstring>

namespace sealwick::errors {

// Builds error values and walks their chains. A SealwickError joins its message with its causes'
// texts when asked, while the other kinds carry finished text.
std::string SealwickError::Error() const {
  if (!Cause) return Message;
  return Message + ": " + Cause->Error();
}

Error New(std::string message) {
  return std::make_shared<SealwickError>(std::move(message), nullptr);
}

Error Wrap(Error cause, std::string message) {
  return std::make_shared<SealwickError>(std::move(message), std::move(cause));
}

Error ErrorfArgs(std::string_view format, std::span<const Arg> args) {
  Error wrapped;
  // The text of a %w argument is already in out; wrapped only keeps the error itself reachable.
  std::string out = FormatArgs(format, args, &wrapped);
  return std::make_shared<PlainError>(std::move(out), std::move(wrapped));
}

SystemError::SystemError(int code) : code_(code), text_(std::strerror(code)) {}

Error FromErrno(int err) {
  return std::make_shared<SystemError>(err);
}

Error Plain(std::string text) {
  return std::make_shared<PlainError>(std::move(text), nullptr);
}

bool Is(const Error& err, const Error& target) {
  for (Error e = err; e != nullptr; e = e->Unwrap()) {
    // Compares identity, not text: two errors with equal messages do not match.
    if (e == target) return true;
  }
  return false;
}

}  // namespace sealwick::errors
