// SPDX-License-Identifier: Apache-2.0
// A progress line for long work, on a terminal's standard error: redrawn in
// place (carriage return, the text, the rest of the row erased), at most
// every so often, and erased before anything else is printed, so that the
// normal output reads exactly as without it. The programs use it only when
// standard error is a terminal; nothing here decides that.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace sealwick::console {

// "512 B", "1.5 KiB", "12.3 MiB", "4.0 GiB".
std::string FormatBytes(uint64_t bytes);
// "4 s", "2 min 5 s", "1 h 3 min"; rounded up to whole seconds.
std::string FormatDuration(double seconds);

// "Encrypting: 1.2 GiB of 4.0 GiB (30%), 850.3 MiB/s, 4 s left"; the rate
// and time left only once there is something to go on.
std::string EncryptProgressText(uint64_t done, uint64_t total, double elapsedSeconds);
// "Signing: 12 of 300 files, 45.3 MiB, 120.0 MiB/s, 3 s left"; the time
// left from the files still to sign at the pace so far.
std::string SignProgressText(size_t filesDone, size_t filesTotal, uint64_t bytesDone,
                             double elapsedSeconds);

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{100};

  // f: where the line is drawn (the caller's terminal); nullptr draws
  // nothing at all.
  explicit ProgressLine(std::FILE* f) : f_(f) {}
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws text unless a line was drawn less than kInterval ago (or `now`
  // says so); force draws it anyway.
  void Show(const std::string& text, bool force = false, Clock::time_point now = Clock::now());
  // Erases the line if one is shown.
  void Clear();
  bool Shown() const { return shown_; }

 private:
  std::FILE* f_;
  bool shown_ = false;
  Clock::time_point last_{};
};

}  // namespace sealwick::console
