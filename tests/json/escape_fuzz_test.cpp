// SPDX-License-Identifier: Apache-2.0
// The string writer against a slow, obviously correct reference: every
// style, strings long enough to take the wide (vectorised) path, with valid
// and malformed UTF-8 placed across block boundaries.
#include <gtest/gtest.h>

#include <random>

#include "json/json.h"

namespace sealwick::json {
namespace {

// Length of the well-formed sequence at s[i], or 0.
size_t referenceLength(const std::string& s, size_t i) {
  auto at = [&](size_t k) -> int { return i + k < s.size() ? (unsigned char)s[i + k] : -1; };
  auto in = [](int b, int lo, int hi) { return b >= lo && b <= hi; };
  int b0 = at(0);
  if (b0 < 0x80) return 1;
  if (in(b0, 0xC2, 0xDF)) return in(at(1), 0x80, 0xBF) ? 2 : 0;
  if (b0 == 0xE0) return in(at(1), 0xA0, 0xBF) && in(at(2), 0x80, 0xBF) ? 3 : 0;
  if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) {
    return in(at(1), 0x80, 0xBF) && in(at(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (b0 == 0xED) return in(at(1), 0x80, 0x9F) && in(at(2), 0x80, 0xBF) ? 3 : 0;
  if (b0 == 0xF0) {
    return in(at(1), 0x90, 0xBF) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
  }
  if (in(b0, 0xF1, 0xF3)) {
    return in(at(1), 0x80, 0xBF) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
  }
  if (b0 == 0xF4) {
    return in(at(1), 0x80, 0x8F) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

std::string reference(const std::string& s, const Style& st) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    size_t n = referenceLength(s, i);
    if (n == 0) {
      out += st.invalidAsEscape ? "\\ufffd" : "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (n == 3 && s.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
    } else if (n == 3 && s.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
    } else if (n > 1) {
      out.append(s, i, n);
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (st.escapeHTML && c == '<') {
      out += "\\u003c";
    } else if (st.escapeHTML && c == '>') {
      out += "\\u003e";
    } else if (st.escapeHTML && c == '&') {
      out += "\\u0026";
    } else {
      out += static_cast<char>(c);
    }
    i += n;
  }
  return out + "\"";
}

const Style kStyles[] = {kCanonical, kCompactHTML, kIndented, kIndentedHTML};

void expectSame(const std::string& s) {
  for (const Style& st : kStyles) {
    std::string got;
    AppendString(got, s, st);
    ASSERT_EQ(got, reference(s, st)) << "input bytes: " << ::testing::PrintToString(s);
  }
}

TEST(EscapeFuzzTest, RandomMixtures) {
  const std::vector<std::string> tokens = {
      "a",
      "Z",
      "0",
      "+",
      "/",
      "=",
      " ",
      "<",
      ">",
      "&",
      "\"",
      "\\",
      "\n",
      "\t",
      std::string(1, '\0'),
      "\x1f",
      "\x7f",
      "\xC3\xA9",
      "\xE4\xB8\xAD",
      "\xF0\x9F\x98\x80",
      "\xF4\x8F\xBF\xBF",
      "\xE2\x80\xA8",
      "\xE2\x80\xA9",
      "\xE2\x80\x9C",
      "\xE2\x9C\x85",
      "\xEF\xBF\xBD",
      // malformed
      "\x80",
      "\xBF",
      "\xC0\x80",
      "\xC1\xBF",
      "\xE0\x80\x80",
      "\xED\xA0\x80",
      "\xF0\x80\x80\x80",
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",
      "\xFF",
      "\xE4\xB8",
      "\xF0\x9F\x98",
      "\xC3",
      "\xE2\x80",
      "\xE2",
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const size_t len = 64 + rng() % 200;
    const bool clean = rng() % 2 == 0;  // half of them valid UTF-8 throughout
    while (s.size() < len) {
      size_t k = rng() % tokens.size();
      if (clean && k >= 26) continue;
      // Mostly plain runs, so that whole blocks pass untouched.
      if (rng() % 3 == 0) s.append(rng() % 40, 'x');
      s += tokens[k];
    }
    expectSame(s);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Long valid strings: many segments of the wide path, with escapes and
// U+2028 falling on block and segment edges.
TEST(EscapeFuzzTest, LongStrings) {
  const std::vector<std::string> tokens = {"abcdefgh",
                                           "0123456789+/",
                                           "<",
                                           ">",
                                           "&",
                                           "\"",
                                           "\\",
                                           "\n",
                                           "\x01",
                                           "\xC3\xA9",
                                           "\xE4\xB8\xAD",
                                           "\xF0\x9F\x98\x80",
                                           "\xE2\x80\xA8",
                                           "\xE2\x80\xA9",
                                           "\xE2\x9C\x85"};
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    std::string s;
    const size_t len = 40000 + rng() % 60000;
    const int density = 1 + round % 8;  // from dense escapes to rare ones
    while (s.size() < len) {
      size_t k = rng() % tokens.size();
      if (k > 1 && static_cast<int>(rng() % 8) >= density) k = rng() % 2;
      s += tokens[k];
    }
    expectSame(s);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Nothing but escapes: the output is six times the input.
  expectSame(std::string(70000, '<'));
  expectSame(std::string(70000, '\x01'));
  std::string seps;
  for (int i = 0; i < 30000; ++i) seps += "\xE2\x80\xA8";
  expectSame(seps);
}

// Every pair and many triples of high bytes, at the block boundary and away
// from it, inside text long enough for the wide path.
TEST(EscapeFuzzTest, SequencesAroundBlockBoundaries) {
  const unsigned char thirds[] = {0x00, 0x41, 0x80, 0x8F, 0x90, 0xA8, 0xBF, 0xC0};
  const unsigned char fourths[] = {0x80, 0x41};
  // Validation does not depend on the style, so one style is enough here.
  for (size_t offset : {30u, 45u}) {
    for (int b0 = 0x80; b0 < 0x100; ++b0) {
      for (int b1 = 0; b1 < 0x100; ++b1) {
        for (unsigned char b2 : thirds) {
          for (unsigned char b3 : fourths) {
            std::string s(offset, 'a');
            s += static_cast<char>(b0);
            s += static_cast<char>(b1);
            s += static_cast<char>(b2);
            s += static_cast<char>(b3);
            s.append(40, 'b');
            std::string got;
            AppendString(got, s, kCompactHTML);
            ASSERT_EQ(got, reference(s, kCompactHTML))
                << b0 << " " << b1 << " " << int(b2) << " " << int(b3) << " at " << offset;
          }
        }
      }
    }
  }
}

// Strings that end inside a sequence, or on one, at every length around the
// block size.
TEST(EscapeFuzzTest, EndsAtEveryLength) {
  const std::vector<std::string> endings = {
      "\xE4\xB8\xAD", "\xE4\xB8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98", "\xE2\x80\xA8", "\xC3", "\n"};
  for (size_t len = 60; len < 140; ++len) {
    for (const auto& e : endings) {
      expectSame(std::string(len, 'q') + e);
      expectSame(std::string(len, 'q') + e + "r");
    }
  }
}

}  // namespace
}  // namespace sealwick::json
