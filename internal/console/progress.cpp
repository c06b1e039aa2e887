// SPDX-License-Identifier: Apache-2.0
// Progress lines.
#include "console/progress.h"

#include <cmath>

#include "text/format.h"

namespace sealwick::console {

// Turns byte counts and elapsed time into one-line status texts, and draws or erases such a line
// in place on a stream. The two text builders work out a done fraction and pass it to pace, which
// appends rate and time left using the two formatters. ProgressLine takes finished text; its
// shown_ and last_ decide whether a draw is due and whether there is anything to erase.
std::string FormatBytes(uint64_t bytes) {
  if (bytes < 1024) return text::Format("%d B", bytes);
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  return text::Format("%.1f %s", v, kUnits[unit]);
}

std::string FormatDuration(double seconds) {
  // Rounding up comes before the split into units, so 59.2 becomes 60 and prints as "1 min 0 s",
  // never "60 s". Negative input counts as 0.
  const auto s = static_cast<int64_t>(std::ceil(std::max(seconds, 0.0)));
  if (s < 60) return text::Format("%d s", s);
  if (s < 3600) return text::Format("%d min %d s", s / 60, s % 60);
  return text::Format("%d h %d min", s / 3600, s % 3600 / 60);
}

namespace {

// ", <rate>/s, <time> left" when the pace can be told.
std::string pace(uint64_t bytesDone, double elapsed, double fractionDone) {
  if (elapsed <= 0 || bytesDone == 0) return "";
  std::string s = text::Format(", %s/s", FormatBytes(static_cast<uint64_t>(bytesDone / elapsed)));
  // The whole job is estimated as elapsed / fraction: 10 s at 0.25 gives 40 s, so 30 s are left. A
  // fraction of 0 would divide by zero, and at 1 nothing remains.
  if (fractionDone > 0 && fractionDone < 1) {
    s += text::Format(", %s left", FormatDuration(elapsed / fractionDone - elapsed));
  }
  return s;
}

}  // namespace

std::string EncryptProgressText(uint64_t done, uint64_t total, double elapsedSeconds) {
  // An empty input counts as complete: 100% and no time left.
  const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1;
  return text::Format("Encrypting: %s of %s (%d%%)", FormatBytes(done), FormatBytes(total),
                      static_cast<int64_t>(fraction * 100)) +
         pace(done, elapsedSeconds, fraction);
}

std::string SignProgressText(size_t filesDone, size_t filesTotal, uint64_t bytesDone,
                             double elapsedSeconds) {
  const double fraction =
      filesTotal > 0 ? static_cast<double>(filesDone) / static_cast<double>(filesTotal) : 1;
  return text::Format("Signing: %d of %d files, %s", filesDone, filesTotal,
                      FormatBytes(bytesDone)) +
         pace(bytesDone, elapsedSeconds, fraction);
}

void ProgressLine::Show(const std::string& text, bool force, Clock::time_point now) {
  if (f_ == nullptr) return;
  // last_ moves only when a line is really drawn, so skipped calls do not postpone the next one.
  // After Clear the next text appears at once.
  if (!force && shown_ && now - last_ < kInterval) return;
  const std::string line = "\r" + text + "\x1b[K";
  std::fwrite(line.data(), 1, line.size(), f_);
  std::fflush(f_);
  shown_ = true;
  last_ = now;
}

void ProgressLine::Clear() {
  if (f_ == nullptr || !shown_) return;
  std::fwrite("\r\x1b[K", 1, 4, f_);
  std::fflush(f_);
  shown_ = false;
}

}  // namespace sealwick::console
