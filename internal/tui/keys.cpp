// SPDX-License-Identifier: Apache-2.0
// The key decoder: xterm-style CSI and SS3 sequences (what xterm, VTE, tmux
// and the Linux console send), C0 controls, UTF-8 characters and bracketed
// paste.
#include "tui/keys.h"

#include <algorithm>
#include <array>
#include <optional>

#include "tui/runes.h"

namespace sealwick::tui {

namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kPasteEnd = "\x1b[201~";
// A CSI sequence longer than this without a final byte is not one.
constexpr size_t kMaxSequence = 64;

std::string controlName(unsigned char c) {
  switch (c) {
    case 0x00:
      return "ctrl+@";
    case 0x09:
      return "tab";
    case 0x0d:
      return "enter";
    case 0x1b:
      return "esc";
    case 0x1c:
      return "ctrl+\\";
    case 0x1d:
      return "ctrl+]";
    case 0x1e:
      return "ctrl+^";
    case 0x1f:
      return "ctrl+_";
    case 0x7f:
      return "backspace";
    default:
      return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  }
}

std::string modifierPrefix(int param) {
  // xterm reports modifiers as 1 + (shift 1 | alt 2 | ctrl 4).
  const int bits = param - 1;
  if (bits <= 0 || bits > 7) return "";
  std::string p;
  if (bits & 4) p += "ctrl+";
  if (bits & 2) p += "alt+";
  if (bits & 1) p += "shift+";
  return p;
}

std::string tildeKey(int code) {
  switch (code) {
    case 1:
    case 7:
      return "home";
    case 2:
      return "insert";
    case 3:
      return "delete";
    case 4:
    case 8:
      return "end";
    case 5:
      return "pgup";
    case 6:
      return "pgdown";
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return "f" + std::to_string(code - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return "f" + std::to_string(code - 11);
    case 23:
    case 24:
      return "f" + std::to_string(code - 12);
    default:
      return "";
  }
}

std::string letterKey(char final) {
  switch (final) {
    case 'A':
      return "up";
    case 'B':
      return "down";
    case 'C':
      return "right";
    case 'D':
      return "left";
    case 'H':
      return "home";
    case 'F':
      return "end";
    case 'P':
      return "f1";
    case 'Q':
      return "f2";
    case 'R':
      return "f3";
    case 'S':
      return "f4";
    default:
      return "";
  }
}

struct Csi {
  std::string name;  // empty: no key
  bool pasteStart = false;
};

// params holds the bytes between "ESC [" and the final byte.
Csi csiKey(std::string_view params, char final) {
  // Digits and ';' only: private or intermediate bytes mark reports (mouse,
  // focus, device status) that are not keys.
  if (!std::all_of(params.begin(), params.end(),
                   [](char c) { return (c >= '0' && c <= '9') || c == ';'; })) {
    return {};
  }
  std::array<int, 2> nums{0, 1};
  size_t at = 0;
  for (size_t k = 0; k < nums.size() && at <= params.size(); ++k) {
    size_t end = std::min(params.find(';', at), params.size());
    if (end > at) {
      int v = 0;
      for (size_t i = at; i < end && v < 100000; ++i) v = v * 10 + (params[i] - '0');
      nums[k] = v;
    }
    at = end + 1;
  }
  if (final == '~') {
    if (nums[0] == 200) return {"", true};
    std::string base = tildeKey(nums[0]);
    if (base.empty()) return {};
    return {modifierPrefix(nums[1]) + base};
  }
  if (final == 'Z') return {params.empty() ? "shift+tab" : ""};
  std::string base = letterKey(final);
  if (base.empty()) return {};
  return {modifierPrefix(nums[1]) + base};
}

struct Escape {
  bool incomplete = false;
  size_t length = 0;
  std::optional<std::string> key;
  bool pasteStart = false;
};

Escape waitForMore() {
  Escape e;
  e.incomplete = true;
  return e;
}

Escape sequence(size_t length, std::optional<std::string> key) {
  Escape e;
  e.length = length;
  e.key = std::move(key);
  return e;
}

Escape lone() {
  return sequence(1, "esc");
}

// Decodes the sequence that begins with the Esc at s[0].
Escape escape(std::string_view s, bool atEnd) {
  if (s.size() < 2) return atEnd ? lone() : waitForMore();
  const auto b = static_cast<unsigned char>(s[1]);
  if (b == '[') {
    // The limit is checked on the bytes scanned, never on how many have
    // arrived, so a sequence is read the same however the reads split it.
    size_t j = 2;
    while (j < s.size() && j <= kMaxSequence && s[j] >= 0x30 && s[j] <= 0x3f) ++j;
    while (j < s.size() && j <= kMaxSequence && s[j] >= 0x20 && s[j] <= 0x2f) ++j;
    if (j > kMaxSequence) return lone();
    if (j >= s.size()) return atEnd ? lone() : waitForMore();
    const char final = s[j];
    if (final < 0x40 || final > 0x7e) return lone();  // Esc, then "[" typed
    Csi k = csiKey(s.substr(2, j - 2), final);
    Escape e = sequence(j + 1, std::nullopt);
    if (!k.name.empty()) e.key = std::move(k.name);
    e.pasteStart = k.pasteStart;
    return e;
  }
  if (b == 'O') {
    if (s.size() < 3) return atEnd ? lone() : waitForMore();
    std::string name = letterKey(s[2]);
    if (name.empty()) return lone();
    return sequence(3, std::move(name));
  }
  if (b == 0x1b) return lone();
  if (b < 0x20 || b == 0x7f) return sequence(2, "alt+" + controlName(b));
  RuneAt r = DecodeRune(s.substr(1));
  if (r.kind == RuneAt::Kind::kShort) return atEnd ? lone() : waitForMore();
  if (r.kind == RuneAt::Kind::kInvalid || IsControl(r.rune)) return lone();
  return sequence(1 + r.length, "alt+" + Utf8(r.rune));
}

// Bytes at the end of s to hold back during a paste: the start of the paste
// terminator, or a character cut short.
size_t pasteTail(std::string_view s) {
  size_t keep = 0;
  for (size_t k = std::min(s.size(), kPasteEnd.size() - 1); k > 0; --k) {
    if (kPasteEnd.starts_with(s.substr(s.size() - k))) {
      keep = k;
      break;
    }
  }
  for (size_t k = 1; k <= std::min<size_t>(3, s.size()); ++k) {
    if (DecodeRune(s.substr(s.size() - k)).kind == RuneAt::Kind::kShort) {
      keep = std::max(keep, k);
      break;
    }
  }
  return keep;
}

}  // namespace

std::vector<Msg> KeyDecoder::Feed(std::string_view bytes) {
  buf_.append(bytes);
  std::vector<Msg> out;
  decode(false, out);
  return out;
}

std::vector<Msg> KeyDecoder::Flush() {
  std::vector<Msg> out;
  decode(true, out);
  return out;
}

void KeyDecoder::decode(bool atEnd, std::vector<Msg>& out) {
  std::string_view s = buf_;
  size_t i = 0;
  while (i < s.size()) {
    if (pasting_) {
      const size_t end = s.find(kPasteEnd, i);
      const size_t stop = end != std::string_view::npos ? end
                          : atEnd                       ? s.size()
                                                        : s.size() - pasteTail(s.substr(i));
      if (stop > i) out.emplace_back(PasteMsg{std::string(s.substr(i, stop - i))});
      i = stop;
      if (end == std::string_view::npos) break;
      i += kPasteEnd.size();
      pasting_ = false;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == kEsc) {
      Escape e = escape(s.substr(i), atEnd);
      if (e.incomplete) break;
      if (e.key) out.emplace_back(KeyMsg{std::move(*e.key)});
      pasting_ = e.pasteStart;
      i += e.length;
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      out.emplace_back(KeyMsg{controlName(c)});
      ++i;
      continue;
    }
    RuneAt r = DecodeRune(s.substr(i));
    if (r.kind == RuneAt::Kind::kShort && !atEnd) break;
    if (r.kind != RuneAt::Kind::kRune) {
      ++i;  // not UTF-8: dropped
      continue;
    }
    if (!IsControl(r.rune)) out.emplace_back(KeyMsg{Utf8(r.rune)});
    i += r.length;
  }
  buf_.erase(0, i);
}

}  // namespace sealwick::tui
