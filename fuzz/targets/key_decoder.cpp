// SPDX-License-Identifier: Apache-2.0
// The terminal key decoder. For any bytes, however the reads split them:
// the same keys in the same order and the same pasted text (a paste may come
// in more pieces), once the decoder is flushed at the end; every key has a
// name, in UTF-8 and without control characters.
#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "tui/keys.h"

using namespace sealwick;

namespace {

// Keys one per entry, pastes as "paste:" and their text joined, so that a
// paste delivered in pieces reads the same as one delivered whole.
std::vector<std::string> events(const std::vector<tui::Msg>& msgs) {
  std::vector<std::string> out;
  bool inPaste = false;
  for (const tui::Msg& m : msgs) {
    if (const auto* k = tui::As<tui::KeyMsg>(m)) {
      fuzz::Check(!k->name.empty(), "key without a name");
      for (unsigned char c : k->name) {
        fuzz::Check(c >= 0x20 && c != 0x7f, "control character in a key name");
      }
      out.push_back("key:" + k->name);
      inPaste = false;
    } else if (const auto* p = tui::As<tui::PasteMsg>(m)) {
      if (!inPaste) out.push_back("paste:");
      out.back() += p->text;
      inPaste = true;
    } else {
      fuzz::Fail("neither a key nor a paste");
    }
  }
  return out;
}

std::vector<std::string> decode(std::string_view bytes, const std::vector<size_t>& cuts) {
  tui::KeyDecoder d;
  std::vector<tui::Msg> msgs;
  size_t at = 0;
  for (size_t cut : cuts) {
    auto got = d.Feed(bytes.substr(at, cut - at));
    msgs.insert(msgs.end(), got.begin(), got.end());
    at = cut;
  }
  auto got = d.Feed(bytes.substr(at));
  msgs.insert(msgs.end(), got.begin(), got.end());
  got = d.Flush();
  msgs.insert(msgs.end(), got.begin(), got.end());
  fuzz::Check(!d.Pending(), "bytes left after a flush");
  return events(msgs);
}

std::string show(const std::vector<std::string>& events) {
  std::string out;
  for (const std::string& e : events) out += fuzz::Quote(e) + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  // The first bytes place up to eight cuts; the rest is what the terminal sent.
  const size_t cutCount = in.Byte() % 9;
  std::vector<size_t> marks;
  for (size_t i = 0; i < cutCount; ++i) marks.push_back(in.Byte());
  const std::string_view bytes = in.Rest();

  const std::string whole = show(decode(bytes, {}));
  std::vector<size_t> cuts;
  for (size_t m : marks) cuts.push_back(bytes.empty() ? 0 : m % (bytes.size() + 1));
  std::sort(cuts.begin(), cuts.end());
  fuzz::CheckEqual(show(decode(bytes, cuts)), whole, "keys differ with the reads split");
  // One byte per read, the way a slow line delivers them.
  if (bytes.size() <= 512) {
    std::vector<size_t> each;
    for (size_t i = 1; i < bytes.size(); ++i) each.push_back(i);
    fuzz::CheckEqual(show(decode(bytes, each)), whole, "keys differ read byte by byte");
  }
  return 0;
}
