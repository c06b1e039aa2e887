// SPDX-License-Identifier: Apache-2.0
// The runtime half of the formatter: the verbs, padding by characters and
// quoting. Format strings have been checked against their arguments when the
// program was compiled, so the "%!" markers below only show up for a format
// built at run time through FormatArgs.
#include "errors/format.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include "errors/errors.h"

namespace sealwick::errors {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the byte
// there does not start a valid sequence.
size_t decodeRune(std::string_view s, size_t i, int32_t* cp) {
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                        static_cast<utf8proc_ssize_t>(s.size() - i), cp);
  // utf8proc reports a malformed sequence as a negative number, turned into 0 here. Callers then
  // step over one byte, so bad input cannot stall their loops.
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool isPrintable(int32_t cp) {
  // The ordinary space is the one separator let through. Others, such as U+00A0, fall to the
  // default along with control and unassigned characters, and Quote escapes them.
  if (cp == ' ') return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// What stands between "%" and the verb. -1 means not given, which differs from 0: %.0f prints no
// decimals, %f prints six.
struct Spec {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  int width = -1;
  int precision = -1;
};

void pad(std::string& out, const std::string& body, const Spec& spec) {
  // Width counts characters, not bytes, so "é" under %4s gets three spaces. A body that is already
  // wide enough is never cut.
  size_t n = RuneCount(body);
  if (spec.width < 0 || n >= static_cast<size_t>(spec.width)) {
    out += body;
    return;
  }
  size_t fill = static_cast<size_t>(spec.width) - n;
  // Tested before zero, so left alignment wins and fills with spaces even when both flags are set,
  // as in %0-5d.
  if (spec.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (spec.zero && !body.empty() && (body[0] == '-' || body[0] == '+')) {
    // The sign stays ahead of the zeros: -42 under %05d has a fill of 2 and becomes -0042.
    out += body[0];
    out.append(fill, '0');
    out.append(body, 1);
  } else {
    out.append(fill, spec.zero ? '0' : ' ');
    out += body;
  }
}

std::string plainText(const Arg& a) {
  switch (a.kind()) {
    case ArgKind::Str:
      return std::string(a.str());
    case ArgKind::Int:
      return std::to_string(a.i());
    case ArgKind::Uint:
      return std::to_string(a.u());
    case ArgKind::Double:
      // The shortest text that reads back as the same number, so 0.1 stays 0.1.
      return fmt::format("{}", a.d());
    case ArgKind::Bool:
      return a.i() ? "true" : "false";
    case ArgKind::Err:
      return a.err() ? a.err()->Error() : "<nil>";
    case ArgKind::None:
      return "<nil>";
  }
  return {};
}

// Returns the body without padding, which FormatArgs adds. A case that breaks out of the switch
// ends at *bad = true; a successful return leaves *bad alone, so the caller has to clear it first.
std::string formatVerb(char verb, const Arg& a, const Spec& spec, bool* bad) {
  switch (verb) {
    case 's':
    case 'v':
    case 'w': {
      std::string s = plainText(a);
      // i is the byte offset reached after k characters: %.2s of "héllo" stops at 3 and keeps
      // "hé". A malformed byte counts as one character. Precision is ignored for %v, %w and
      // arguments that are not texts.
      if (verb == 's' && spec.precision >= 0 && a.kind() == ArgKind::Str) {
        // Precision cuts a text to that many characters.
        size_t i = 0;
        int32_t cp;
        for (int k = 0; k < spec.precision && i < s.size(); ++k) {
          size_t n = decodeRune(s, i, &cp);
          i += n ? n : 1;
        }
        s.resize(i);
      }
      return s;
    }
    case 'q':
      if (a.kind() == ArgKind::Err) return Quote(plainText(a));
      if (a.kind() != ArgKind::Str) break;
      return Quote(a.str());
    case 'd':
      // Zero counts as positive here, so %+d prints +0.
      if (a.kind() == ArgKind::Int)
        return spec.plus && a.i() >= 0 ? "+" + std::to_string(a.i()) : std::to_string(a.i());
      if (a.kind() == ArgKind::Uint) return std::to_string(a.u());
      break;
    case 'x':
    case 'X': {
      std::string s;
      if (a.kind() == ArgKind::Str) {
        // A text is printed byte by byte, two digits each: "hi" under %x gives 6869.
        for (unsigned char c : a.str())
          s += fmt::format(fmt::runtime(verb == 'x' ? "{:02x}" : "{:02X}"), c);
        return s;
      }
      if (a.kind() == ArgKind::Int)
        return fmt::format(fmt::runtime(verb == 'x' ? "{:x}" : "{:X}"), a.i());
      if (a.kind() == ArgKind::Uint)
        return fmt::format(fmt::runtime(verb == 'x' ? "{:x}" : "{:X}"), a.u());
      break;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'g': {
      double d;
      // Integers are accepted too and converted first, so 3 under %.1f prints 3.0.
      if (a.kind() == ArgKind::Double)
        d = a.d();
      else if (a.kind() == ArgKind::Int)
        d = static_cast<double>(a.i());
      else if (a.kind() == ArgKind::Uint)
        d = static_cast<double>(a.u());
      else
        break;
      // The default of 6 serves f, F and e; g without a precision takes the shortest exact form
      // instead.
      int prec = spec.precision >= 0 ? spec.precision : 6;
      std::string s;
      if (verb == 'e')
        s = fmt::format("{:.{}e}", d, prec);
      else if (verb == 'g')
        s = spec.precision >= 0 ? fmt::format("{:.{}g}", d, prec) : fmt::format("{}", d);
      else
        s = fmt::format("{:.{}f}", d, prec);
      if (spec.plus && d >= 0) s = "+" + s;
      return s;
    }
    default:
      break;
  }
  *bad = true;
  return {};
}

}  // namespace

namespace detail {
// Never called at run time; defined so that a program that names them links.
void formatEndsInsideAVerb() {}
void formatHasMoreVerbsThanArguments() {}
void formatHasMoreArgumentsThanVerbs() {}
void argumentTypeCannotBeFormatted() {}
void percentWIsOnlyForErrorf() {}
void formatHasAnUnknownVerb() {}
void verbDoesNotSuitItsArgument() {}
}  // namespace detail

// Counts code points, so a combining mark counts separately from its base letter, and each
// malformed byte counts as one.
size_t RuneCount(std::string_view s) {
  size_t count = 0;
  int32_t cp;
  for (size_t i = 0; i < s.size(); ++count) {
    size_t n = decodeRune(s, i, &cp);
    i += n ? n : 1;
  }
  return count;
}

std::string Quote(std::string_view s) {
  std::string out;
  // Room for the text and its two quotes; escapes may make it grow further.
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    int32_t cp = 0;
    size_t n = decodeRune(s, i, &cp);
    // A byte that starts no valid sequence is shown by value, 0xff as \xff, and decoding resumes
    // at the very next byte.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (isPrintable(cp)) {
          out.append(s.substr(i, n));
        } else if (cp < ' ' || cp == 0x7f) {
          out += fmt::format("\\x{:02x}", cp);
        } else if (cp < 0x10000) {
          out += fmt::format("\\u{:04x}", cp);
        } else {
          out += fmt::format("\\U{:08x}", cp);
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string FormatArgs(std::string_view format, std::span<const Arg> args,
                       std::shared_ptr<const ErrorValue>* wrapped) {
  std::string out;
  out.reserve(format.size() + 32);
  // Index of the next unused argument. Each verb takes one in order, even if it proves unsuitable;
  // literal text and %% take none.
  size_t next = 0;
  for (size_t i = 0; i < format.size();) {
    char c = format[i];
    if (c != '%') {
      size_t j = format.find('%', i);
      if (j == std::string_view::npos) j = format.size();
      out.append(format.substr(i, j - i));
      i = j;
      continue;
    }
    ++i;
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    if (format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Spec spec;
    // Flags may come in any order and repeat. A 0 after a minus has no effect.
    for (; i < format.size(); ++i) {
      char f = format[i];
      if (f == '-')
        spec.minus = true;
      else if (f == '+')
        spec.plus = true;
      else if (f == '0')
        spec.zero = !spec.minus;
      else if (f == ' ')
        spec.space = true;
      else if (f == '#')
        spec.sharp = true;
      else
        break;
    }
    // The flag loop has already taken leading zeros, so %08d arrives here with zero set and only
    // the 8 left as width.
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      spec.width = (spec.width < 0 ? 0 : spec.width * 10) + (format[i] - '0');
      ++i;
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A dot without digits means precision 0, so %.f of 2.7 prints 3.
      spec.precision = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        spec.precision = spec.precision * 10 + (format[i] - '0');
        ++i;
      }
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i++];
    // A verb without an argument is marked and formatting goes on: "%s %s" with only "a" gives "a
    // %!s(MISSING)".
    if (next >= args.size()) {
      out += fmt::format("%!{}(MISSING)", verb);
      continue;
    }
    const Arg& a = args[next++];
    // Only the first error given to %w is kept as the cause; later ones still appear in the text.
    if (verb == 'w' && wrapped && !*wrapped && a.kind() == ArgKind::Err) *wrapped = a.err();
    bool bad = false;
    std::string body = formatVerb(verb, a, spec, &bad);
    // The marker shows the verb and the argument, without padding: "x" under %d gives %!d(x).
    if (bad) {
      out += fmt::format("%!{}({})", verb, plainText(a));
      continue;
    }
    pad(out, body, spec);
  }
  // Leftover arguments are listed at the end: format "a" with 1 and 2 gives "a%!(EXTRA 1, 2)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += plainText(args[k]);
    }
    out += ")";
  }
  return out;
}

}  // namespace sealwick::errors
