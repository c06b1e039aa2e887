// SPDX-License-Identifier: Apache-2.0
// The progress line's texts and its drawing: in place, not too often,
// erased without a trace of its own.
#include "console/progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace sealwick::console {
namespace {

TEST(ProgressTextTest, Units) {
  const std::pair<uint64_t, std::string> bytes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {10 << 20, "10.0 MiB"},
      {(3ull << 30) / 2, "1.5 GiB"},
      {5ull << 40, "5.0 TiB"},
      {5ull << 50, "5120.0 TiB"},
  };
  for (const auto& [n, want] : bytes) EXPECT_EQ(FormatBytes(n), want);
  const std::pair<double, std::string> durations[] = {
      {0, "0 s"}, {0.2, "1 s"}, {59, "59 s"}, {125, "2 min 5 s"}, {3780, "1 h 3 min"}, {-4, "0 s"},
  };
  for (const auto& [s, want] : durations) EXPECT_EQ(FormatDuration(s), want);
}

TEST(ProgressTextTest, Lines) {
  EXPECT_EQ(EncryptProgressText(0, 4ull << 30, 0), "Encrypting: 0 B of 4.0 GiB (0%)");
  EXPECT_EQ(EncryptProgressText(1ull << 30, 4ull << 30, 2),
            "Encrypting: 1.0 GiB of 4.0 GiB (25%), 512.0 MiB/s, 6 s left");
  EXPECT_EQ(EncryptProgressText(4ull << 30, 4ull << 30, 8),
            "Encrypting: 4.0 GiB of 4.0 GiB (100%), 512.0 MiB/s");
  EXPECT_EQ(SignProgressText(0, 300, 0, 0), "Signing: 0 of 300 files, 0 B");
  EXPECT_EQ(SignProgressText(100, 300, 50 << 20, 5),
            "Signing: 100 of 300 files, 50.0 MiB, 10.0 MiB/s, 10 s left");
}

// What the line writes, read back from a pipe.
std::string drawn(const std::function<void(ProgressLine&)>& draw) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::FILE* f = fdopen(fds[1], "w");
  {
    ProgressLine line(f);
    draw(line);
  }  // a line still shown is erased when it goes
  std::fclose(f);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

TEST(ProgressLineTest, RedrawsInPlaceAndErases) {
  const auto t0 = ProgressLine::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(drawn([&](ProgressLine& l) {
              l.Show("one", false, t0);
              l.Show("too soon", false, t0 + std::chrono::milliseconds(50));
              l.Show("two", false, t0 + std::chrono::milliseconds(150));
              l.Show("forced", true, t0 + std::chrono::milliseconds(160));
              l.Clear();
              l.Clear();  // nothing shown: nothing to erase
              l.Show("three", false, t0 + std::chrono::milliseconds(170));
            }),
            "\rone\x1b[K\rtwo\x1b[K\rforced\x1b[K\r\x1b[K\rthree\x1b[K\r\x1b[K");
  EXPECT_EQ(drawn([](ProgressLine&) {}), "");
  ProgressLine none(nullptr);
  none.Show("x", true);
  EXPECT_FALSE(none.Shown());
}

}  // namespace
}  // namespace sealwick::console
