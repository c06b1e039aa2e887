// SPDX-License-Identifier: Apache-2.0
// The word wrapper. Text is cut into pieces (escape sequences, grapheme
// clusters, spaces), pieces into words and words into segments that may end a
// line (a segment ends after an inner hyphen); segments are then laid out
// greedily. Every step consumes input, so no limit, however small, can make it
// loop.
#include "console/wrap.h"

#include <utf8proc.h>

#include <algorithm>
#include <vector>

namespace sealwick::console {

namespace {

constexpr unsigned char kEsc = 0x1b;

struct Piece {
  enum class Kind { kEscape, kCluster, kSpace };
  Kind kind;
  std::string_view bytes;
  int width;
};

// Length of the escape sequence at s[i] (s[i] is ESC).
size_t escapeLength(std::string_view s, size_t i) {
  const size_t n = s.size();
  if (i + 1 >= n) return 1;
  const unsigned char kind = static_cast<unsigned char>(s[i + 1]);
  size_t j = i + 2;
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  if (kind == '[') {  // CSI: parameters, intermediates, one final byte
    while (j < n && at(j) >= 0x30 && at(j) <= 0x3f) ++j;
    while (j < n && at(j) >= 0x20 && at(j) <= 0x2f) ++j;
    if (j < n && at(j) >= 0x40 && at(j) <= 0x7e) ++j;
    return j - i;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    // String sequences (OSC hyperlinks, DCS...) end with BEL or ESC backslash.
    while (j < n) {
      if (at(j) == 0x07) return j + 1 - i;
      if (at(j) == kEsc && j + 1 < n && s[j + 1] == '\\') return j + 2 - i;
      ++j;
    }
    return n - i;
  }
  // Other escapes: intermediates, then one final byte.
  j = i + 1;
  while (j < n && at(j) >= 0x20 && at(j) <= 0x2f) ++j;
  if (j < n && at(j) >= 0x30 && at(j) <= 0x7e) ++j;
  return j - i;
}

int clusterWidth(const std::vector<utf8proc_int32_t>& cps) {
  int width = 0;
  bool emojiPresentation = false;
  for (auto cp : cps) {
    width = std::max(width, utf8proc_charwidth(cp));
    if (cp == 0xfe0f) emojiPresentation = true;
  }
  const bool regionalIndicator = cps.front() >= 0x1f1e6 && cps.front() <= 0x1f1ff;
  if ((emojiPresentation || regionalIndicator) && width == 1) width = 2;
  return std::min(width, 2);
}

// Splits one line (no "\n") into pieces.
std::vector<Piece> pieces(std::string_view s) {
  std::vector<Piece> out;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == kEsc) {
      size_t len = escapeLength(s, i);
      out.push_back({Piece::Kind::kEscape, s.substr(i, len), 0});
      i += len;
      continue;
    }
    if (c == ' ' || c == '\t') {
      out.push_back({Piece::Kind::kSpace, s.substr(i, 1), 1});
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7f) {  // other control bytes occupy no cell
      out.push_back({Piece::Kind::kCluster, s.substr(i, 1), 0});
      ++i;
      continue;
    }
    auto decode = [&](size_t at, utf8proc_int32_t* cp) {
      return utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + at),
                              static_cast<utf8proc_ssize_t>(s.size() - at), cp);
    };
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = decode(i, &cp);
    if (len <= 0) {  // a byte that is not UTF-8 shows as one replacement cell
      out.push_back({Piece::Kind::kCluster, s.substr(i, 1), 1});
      ++i;
      continue;
    }
    std::vector<utf8proc_int32_t> cps{cp};
    utf8proc_int32_t state = 0;
    size_t j = i + static_cast<size_t>(len);
    while (j < s.size()) {
      utf8proc_int32_t next = 0;
      utf8proc_ssize_t nlen = decode(j, &next);
      if (nlen <= 0 || utf8proc_grapheme_break_stateful(cps.back(), next, &state)) break;
      cps.push_back(next);
      j += static_cast<size_t>(nlen);
    }
    out.push_back({Piece::Kind::kCluster, s.substr(i, j - i), clusterWidth(cps)});
    i = j;
  }
  return out;
}

bool isHyphen(const Piece& p) {
  return p.kind == Piece::Kind::kCluster && p.bytes == "-";
}
bool isVisible(const Piece& p) {
  return p.kind == Piece::Kind::kCluster && p.width > 0;
}

struct Segment {
  std::vector<Piece> parts;
  int width = 0;
  bool afterSpace = false;  // starts a word (else it follows a hyphen)
  std::string space;        // the spaces before it when it starts a word
  int spaceWidth = 0;
};

// Words of one line, cut after inner hyphens: a hyphen with a visible
// non-hyphen cluster on each side inside the same word.
std::vector<Segment> segments(const std::vector<Piece>& ps) {
  std::vector<Segment> out;
  std::string space;
  int spaceWidth = 0;
  size_t i = 0;
  while (i < ps.size()) {
    if (ps[i].kind == Piece::Kind::kSpace) {
      space.append(ps[i].bytes);
      spaceWidth += ps[i].width;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < ps.size() && ps[end].kind != Piece::Kind::kSpace) ++end;
    Segment seg;
    seg.afterSpace = true;
    seg.space = std::move(space);
    seg.spaceWidth = spaceWidth;
    space.clear();
    spaceWidth = 0;
    const Piece* prevVisible = nullptr;
    for (size_t k = i; k < end; ++k) {
      seg.parts.push_back(ps[k]);
      seg.width += ps[k].width;
      if (!isHyphen(ps[k])) {
        if (isVisible(ps[k])) prevVisible = &ps[k];
        continue;
      }
      const Piece* nextVisible = nullptr;
      for (size_t m = k + 1; m < end && nextVisible == nullptr; ++m) {
        if (isVisible(ps[m])) nextVisible = &ps[m];
      }
      const bool inner = prevVisible != nullptr && !isHyphen(*prevVisible) &&
                         nextVisible != nullptr && !isHyphen(*nextVisible);
      prevVisible = &ps[k];
      if (inner) {
        out.push_back(std::move(seg));
        seg = Segment{};
      }
    }
    out.push_back(std::move(seg));
    i = end;
  }
  return out;
}

bool escapesOnly(const Segment& seg) {
  return std::ranges::all_of(seg.parts,
                             [](const Piece& p) { return p.kind == Piece::Kind::kEscape; });
}

class Layout {
 public:
  explicit Layout(int limit) : limit_(limit) {}

  void Line(std::string_view line) {
    fresh_ = true;
    for (const Segment& seg : segments(pieces(line))) place(seg);
  }

  void Break() {
    out_ += '\n';
    width_ = 0;
  }

  std::string Take() { return std::move(out_); }

 private:
  void append(const Segment& seg) {
    for (const Piece& p : seg.parts) out_.append(p.bytes);
    width_ += seg.width;
  }

  // A segment at the start of a line: leading spaces survive only at the
  // start of an input line (indentation), and only when they fit.
  void placeAtLineStart(const Segment& seg, bool keepSpace) {
    if (keepSpace && seg.spaceWidth + seg.width <= limit_) {
      out_ += seg.space;
      width_ += seg.spaceWidth;
      append(seg);
    } else if (seg.width <= limit_) {
      append(seg);
    } else {
      // Too wide for any line: cut between clusters.
      for (const Piece& p : seg.parts) {
        if (p.width > 0 && width_ > 0 && width_ + p.width > limit_) {
          Break();
          fresh_ = false;
        }
        out_.append(p.bytes);
        width_ += p.width;
      }
    }
  }

  void place(const Segment& seg) {
    if (width_ == 0) {
      placeAtLineStart(seg, fresh_);
      return;
    }
    const int space = seg.afterSpace ? seg.spaceWidth : 0;
    if (width_ + space + seg.width <= limit_) {
      if (seg.afterSpace) out_ += seg.space;
      width_ += space;
      append(seg);
      return;
    }
    // Escape codes alone stay on this line. A zero-width character (a
    // combining mark, a variation selector) does not: without the space
    // before it, it would join the word it followed.
    if (escapesOnly(seg)) {
      append(seg);
      return;
    }
    Break();
    fresh_ = false;
    placeAtLineStart(seg, false);
  }

  int limit_;
  bool fresh_ = true;  // no break made inside the current input line yet
  int width_ = 0;
  std::string out_;
};

}  // namespace

int Width(int width) {
  if (width <= 0) return 80;
  if (width < 40) return 40;
  return width;
}

int Inset(int width) {
  return std::max(Width(width) - 8, 40);
}

int DisplayWidth(std::string_view s) {
  int widest = 0;
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    int w = 0;
    for (const Piece& p : pieces(s.substr(start, nl == std::string_view::npos ? nl : nl - start))) {
      w += p.width;
    }
    widest = std::max(widest, w);
    if (nl == std::string_view::npos) return widest;
    start = nl + 1;
  }
}

std::string Wrap(std::string_view s, int limit) {
  Layout layout(std::max(limit, 1));
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      layout.Line(s.substr(start));
      return layout.Take();
    }
    layout.Line(s.substr(start, nl - start));
    layout.Break();
    start = nl + 1;
  }
}

std::string WrapIndent(std::string_view text, int width, std::string_view indent) {
  if (text.empty()) return {};
  const int limit = std::max(Width(width) - static_cast<int>(indent.size()), 1);
  const std::string wrapped = Wrap(text, limit);
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t nl = wrapped.find('\n', start);
    out.append(indent);
    if (nl == std::string::npos) {
      out.append(wrapped, start);
      return out;
    }
    out.append(wrapped, start, nl + 1 - start);
    start = nl + 1;
  }
}

}  // namespace sealwick::console
