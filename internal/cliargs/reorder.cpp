// SPDX-License-Identifier: Apache-2.0
// Reordering walks the arguments once. Only declared options that take a
// value consume the following argument, whatever it looks like; unknown
// options never do, so a word after them stays positional.
#include "cliargs/reorder.h"

#include <set>
#include <string_view>

namespace sealwick::cliargs {

std::vector<std::string> Reorder(const flags::OptionSet& options,
                                 std::span<const std::string> args) {
  std::set<std::string, std::less<>> known;
  std::set<std::string, std::less<>> switches;
  options.VisitAll([&](const flags::Option& opt) {
    known.insert(opt.Name);
    if (opt.Value->IsSwitch()) switches.insert(opt.Name);
  });

  std::vector<std::string> opts;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    opts.push_back(arg);
    std::string_view name(arg);
    name.remove_prefix(1);
    if (!name.empty() && name[0] == '-') name.remove_prefix(1);
    if (name.find('=') != std::string_view::npos) continue;  // value inline
    if (!known.contains(name) || switches.contains(name)) continue;
    if (i + 1 >= args.size()) return opts;  // the parser reports the missing value
    opts.push_back(args[++i]);
  }

  if (!positional.empty()) {
    opts.emplace_back("--");
    opts.insert(opts.end(), positional.begin(), positional.end());
  }
  return opts;
}

}  // namespace sealwick::cliargs
