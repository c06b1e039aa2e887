// SPDX-License-Identifier: Apache-2.0
// The text field. The value is kept as code points so that the limit, the
// cursor and the editing keys count characters, never bytes; widths on screen
// come from the console package's cell measure.
#include "tui/textfield.h"

#include <atomic>

#include "console/wrap.h"
#include "tui/keys.h"
#include "tui/runes.h"

namespace sealwick::tui {

namespace {

std::atomic<int> g_nextId{1};

int runeWidth(char32_t r) {
  return console::DisplayWidth(Utf8(r));
}

bool isSpace(char32_t r) {
  return r == U' ' || r == U'\u00a0' || r == U'\u3000';
}

// The block cursor.
std::string cursorOver(std::string_view cell) {
  return Style().Reverse().Render(cell);
}

}  // namespace

TextField::TextField(FieldOptions options) : options_(std::move(options)), id_(g_nextId++) {}

Cmd TextField::Focus() {
  focused_ = true;
  return blink();
}

void TextField::Blur() {
  focused_ = false;
  ++tag_;  // the blink chain ends
}

std::string TextField::Value() const {
  return Utf8(value_);
}

void TextField::SetValue(std::string_view text) {
  value_.clear();
  pos_ = 0;
  offset_ = 0;
  insert(TypedRunes(text));
}

void TextField::insert(std::u32string_view runes) {
  if (options_.charLimit > 0) {
    const size_t limit = static_cast<size_t>(options_.charLimit);
    const size_t room = value_.size() < limit ? limit - value_.size() : 0;
    runes = runes.substr(0, room);
  }
  value_.insert(pos_, runes);
  pos_ += runes.size();
  scroll();
}

void TextField::erase(size_t from, size_t to) {
  value_.erase(from, to - from);
  pos_ = from;
  scroll();
}

size_t TextField::wordLeft() const {
  size_t p = pos_;
  while (p > 0 && isSpace(value_[p - 1])) --p;
  while (p > 0 && !isSpace(value_[p - 1])) --p;
  return p;
}

size_t TextField::wordRight() const {
  size_t p = pos_;
  while (p < value_.size() && isSpace(value_[p])) ++p;
  while (p < value_.size() && !isSpace(value_[p])) ++p;
  return p;
}

int TextField::cells(size_t from, size_t to) const {
  int w = 0;
  for (size_t i = from; i < to && i < value_.size(); ++i) w += runeWidth(value_[i]);
  return w;
}

// Keeps the cursor's cell on screen, moving the window as little as possible,
// and uses room freed at the right (after a deletion) to show more on the
// left. One cell at the end is always kept for the cursor, so moving the
// cursor off the end does not shift the text.
void TextField::scroll() {
  const int width = options_.width;
  if (width <= 0) {
    offset_ = 0;
    return;
  }
  if (pos_ < offset_) offset_ = pos_;
  const int cursorCell = pos_ < value_.size() ? runeWidth(value_[pos_]) : 1;
  while (offset_ < pos_ && cells(offset_, pos_) + cursorCell > width) ++offset_;
  while (offset_ > 0 && cells(offset_ - 1, value_.size()) + 1 <= width) --offset_;
}

Cmd TextField::blink() {
  cursorOn_ = true;
  ++tag_;
  return Tick(kBlinkInterval, BlinkMsg{id_, tag_});
}

Cmd TextField::Update(const Msg& msg) {
  if (const auto* b = As<BlinkMsg>(msg)) {
    if (!focused_ || b->id != id_ || b->tag != tag_) return {};
    cursorOn_ = !cursorOn_;
    ++tag_;
    return Tick(kBlinkInterval, BlinkMsg{id_, tag_});
  }
  if (!focused_) return {};
  if (const auto* p = As<PasteMsg>(msg)) {
    insert(TypedRunes(p->text));
    return blink();
  }
  const auto* key = As<KeyMsg>(msg);
  if (key == nullptr) return {};
  const std::string& k = key->name;
  if (k == "backspace" || k == "ctrl+h") {
    if (pos_ > 0) erase(pos_ - 1, pos_);
  } else if (k == "delete" || k == "ctrl+d") {
    if (pos_ < value_.size()) erase(pos_, pos_ + 1);
  } else if (k == "left" || k == "ctrl+b") {
    if (pos_ > 0) --pos_;
  } else if (k == "right" || k == "ctrl+f") {
    if (pos_ < value_.size()) ++pos_;
  } else if (k == "home" || k == "ctrl+a") {
    pos_ = 0;
  } else if (k == "end" || k == "ctrl+e") {
    pos_ = value_.size();
  } else if (k == "ctrl+left" || k == "alt+left" || k == "alt+b") {
    pos_ = wordLeft();
  } else if (k == "ctrl+right" || k == "alt+right" || k == "alt+f") {
    pos_ = wordRight();
  } else if (k == "ctrl+w" || k == "alt+backspace") {
    erase(wordLeft(), pos_);
  } else if (k == "alt+d") {
    const size_t end = wordRight();
    erase(pos_, end);
  } else if (k == "ctrl+k") {
    erase(pos_, value_.size());
  } else if (k == "ctrl+u") {
    erase(0, pos_);
  } else {
    // A typed character is a key named by exactly that one character.
    std::u32string typed = TypedRunes(k);
    if (typed.size() != 1 || Utf8(typed) != k) return {};
    insert(typed);
  }
  scroll();
  return blink();
}

std::string TextField::View() const {
  std::string out = options_.prompt;
  const bool showCursor = focused_ && cursorOn_;
  const int width = options_.width;

  if (value_.empty() && !options_.placeholder.empty()) {
    std::u32string ph = TypedRunes(options_.placeholder);
    if (width > 0) {
      int used = 0;
      size_t n = 0;
      while (n < ph.size() && used + runeWidth(ph[n]) <= width) used += runeWidth(ph[n++]);
      ph.resize(n);
    }
    if (showCursor && !ph.empty()) {
      out += cursorOver(Utf8(ph[0]));
      ph.erase(0, 1);
    }
    if (!ph.empty()) out += options_.placeholderStyle.Render(Utf8(ph));
    return out;
  }

  size_t end = offset_;
  int used = 0;
  while (end < value_.size() && (width <= 0 || used + runeWidth(value_[end]) <= width)) {
    used += runeWidth(value_[end++]);
  }
  for (size_t i = offset_; i < end; ++i) {
    if (showCursor && i == pos_) {
      out += cursorOver(Utf8(value_[i]));
    } else {
      out += Utf8(value_[i]);
    }
  }
  if (focused_ && pos_ == value_.size()) out += showCursor ? cursorOver(" ") : " ";
  return out;
}

}  // namespace sealwick::tui
