// SPDX-License-Identifier: Apache-2.0
// Command lines of the programs: Reorder moves options in front of the
// positional arguments, then the option parser reads them. For any argument
// list (parts of the input cut at NUL bytes): reordering twice changes
// nothing more, nothing but a "--" is added and nothing given is dropped
// unless the parser will refuse the line, and a line the parser already
// reads whole means the same after reordering.
#include "cliargs/reorder.h"

#include <algorithm>
#include <map>
#include <memory>

#include "flags/flags.h"
#include "harness.h"

using namespace sealwick;

namespace {

// The option set of one of the programs, with its own targets.
struct Options {
  std::string profile, reason, location, key, pub, out;
  bool recursive = false, dryRun = false, version = false, tui = false, noTUI = false,
       verbose = false;
  std::vector<std::string> exclude;
  flags::OptionSet set;

  explicit Options(bool encrypt) {
    if (encrypt) {
      set.Text(&key, "key", "");
      set.Text(&pub, "pub", "");
      set.Text(&out, "out", "");
      set.Text(&profile, "profile", "");
      set.Switch(&tui, "tui", "");
      set.Switch(&noTUI, "no-tui", "");
      set.Switch(&verbose, "verbose", "");
      set.Switch(&verbose, "v", "");
      set.Switch(&version, "version", "");
    } else {
      set.Text(&profile, "profile", "");
      set.Text(&reason, "reason", "");
      set.Text(&location, "location", "");
      set.Switch(&recursive, "recursive", "");
      set.Switch(&dryRun, "dry-run", "");
      set.Repeated(&exclude, "exclude", "");
      set.Switch(&version, "version", "");
    }
  }
};

// What a parse left behind, comparable between two parses.
struct Result {
  flags::Outcome::Kind kind;
  std::string message;
  std::vector<std::string> args;
  std::map<std::string, std::string> values;

  bool operator==(const Result&) const = default;
};

Result parse(bool encrypt, std::span<const std::string> args) {
  Options o(encrypt);
  flags::Outcome outcome = o.set.Parse(args);
  Result r{outcome.kind, outcome.message, o.set.Args(), {}};
  o.set.VisitAll([&](const flags::Option& opt) {
    r.values[opt.Name] = (o.set.WasSet(opt.Name) ? "set:" : "") + opt.Value->String();
  });
  return r;
}

bool looksLikeOption(const std::string& arg) {
  return arg.size() >= 2 && arg[0] == '-';
}

std::string show(std::span<const std::string> args) {
  std::string out;
  for (const auto& a : args) out += fuzz::Quote(a) + " ";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool encrypt = data[0] & 1;
  std::vector<std::string> args = fuzz::Split(fuzz::AsText(data + 1, size - 1), '\0');
  if (args.size() == 1 && args[0].empty()) args.clear();

  Options declared(encrypt);
  const std::vector<std::string> once = cliargs::Reorder(declared.set, args);
  const std::vector<std::string> twice = cliargs::Reorder(declared.set, once);
  if (twice != once) fuzz::Fail("Reorder is not idempotent", show(args) + "\n-> " + show(once));

  const Result reordered = parse(encrypt, once);

  // Every argument given is still there (a "--" may be added or absorbed),
  // unless the line ends in an option that lacks its value, which the
  // parser refuses.
  auto count = [](std::span<const std::string> list, const std::string& s) {
    return std::count(list.begin(), list.end(), s);
  };
  for (const std::string& a : once) {
    if (a != "--" && count(once, a) > count(args, a))
      fuzz::Fail("Reorder invented an argument", show(args));
  }
  if (reordered.kind == flags::Outcome::Kind::kOk) {
    for (const std::string& a : args) {
      if (a != "--" && count(once, a) < count(args, a))
        fuzz::Fail("Reorder lost an argument", show(args));
    }
  }

  // A line the parser reads whole as it is: options first, then positional
  // arguments none of which looks like an option (or is "--", which
  // Reorder takes as the end of the options wherever it stands).
  const Result plain = parse(encrypt, args);
  if (plain.kind != flags::Outcome::Kind::kOk) return 0;
  if (std::ranges::any_of(plain.args, looksLikeOption)) return 0;
  if (!(reordered == plain)) {
    fuzz::Fail("reordering changed the meaning of an ordered line",
               show(args) + "\n-> " + show(once) + "\nmessage: " + reordered.message);
  }
  return 0;
}
