// SPDX-License-Identifier: Apache-2.0
// Option parsing: one argument at a time, stopping at the first positional
// argument, at "--", or at the first rejected option. The messages are the
// programs' documented ones, so they are spelled out here verbatim.
#include "flags/flags.h"

#include <cassert>

#include "text/format.h"

namespace sealwick::flags {

namespace {

// The one reason a value is refused by the switch parser; the message shows it.
const errors::Error kParseError = errors::Plain("parse error");

// Matching is exact, so "tRUE", "yes" and an empty string are all refused. out is written only on
// a match.
bool parseSwitch(std::string_view s, bool* out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (auto t : kTrue) {
    if (s == t) {
      *out = true;
      return true;
    }
  }
  for (auto f : kFalse) {
    if (s == f) {
      *out = false;
      return true;
    }
  }
  return false;
}

}  // namespace

errors::Status TextValue::Set(std::string_view text) {
  target_->assign(text);
  return {};
}

// The text is parsed into a local first, so a refused value leaves the target as it was.
errors::Status SwitchValue::Set(std::string_view text) {
  bool v = false;
  if (!parseSwitch(text, &v)) return errors::Fail(kParseError);
  *target_ = v;
  return {};
}

errors::Status multiFlag::Set(std::string_view text) {
  target_->emplace_back(text);
  return {};
}

// An empty list gives "", which Listing takes to mean there is no default to show.
std::string multiFlag::String() const {
  std::string out;
  for (size_t i = 0; i < target_->size(); ++i) {
    if (i > 0) out += ", ";
    out += (*target_)[i];
  }
  return out;
}

void OptionSet::Text(std::string* target, std::string name, std::string help) {
  Var(std::make_unique<TextValue>(target), std::move(name), std::move(help));
}

void OptionSet::Switch(bool* target, std::string name, std::string help) {
  Var(std::make_unique<SwitchValue>(target), std::move(name), std::move(help));
}

void OptionSet::Repeated(std::vector<std::string>* target, std::string name, std::string help) {
  Var(std::make_unique<multiFlag>(target), std::move(name), std::move(help));
}

// Text, Switch and Repeated all end up here. The default is captured as text at this point, so
// Listing still shows it after Parse has changed the target.
void OptionSet::Var(std::unique_ptr<Value> value, std::string name, std::string help) {
  assert(!options_.contains(name) && "option declared twice");
  Option opt;
  // Copied, not moved, because name is still needed as the map key below.
  opt.Name = name;
  opt.Help = std::move(help);
  opt.DefValue = value->String();
  opt.Value = std::move(value);
  options_.emplace(std::move(name), std::move(opt));
}

// Names get into seen_ only after a successful Set, so an option given its own default value still
// counts as set.
bool OptionSet::WasSet(std::string_view name) const {
  return seen_.contains(name);
}

void OptionSet::VisitAll(const std::function<void(const Option&)>& visit) const {
  for (const auto& [name, opt] : options_) visit(opt);
}

// Options take effect as they are read: on an error or a help request, those before it keep their
// new values and args_ is left untouched.
Outcome OptionSet::Parse(std::span<const std::string> args) {
  auto fail = [](std::string message) {
    return Outcome{Outcome::Kind::kError, std::move(message)};
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" or an empty argument counts as positional. The size test also guards the read of
    // s[1] below.
    if (s.size() < 2 || s[0] != '-') break;  // first positional argument
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options
        // Steps over the "--" so that it does not end up in args_.
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(s).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(text::Format("bad flag syntax: %s", s));
    }
    // From here i points at the argument after the option, which may become its value.
    ++i;

    bool hasValue = false;
    std::string_view value;
    // Only the first '=' splits: "--a=b=c" gives name "a" and value "b=c". "-a=" gives an empty
    // value that still counts as given, so the next argument is not consumed.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }

    auto it = options_.find(name);
    if (it == options_.end()) {
      // Checked only after the lookup misses, which lets a declared "help" or "h" win. The '='
      // part is already cut off, so "-help=x" asks for help too.
      if (name == "help" || name == "h") return Outcome{Outcome::Kind::kHelp, {}};
      return fail(text::Format("flag provided but not defined: -%s", name));
    }
    Value& target = *it->second.Value;

    // In "-v false" the switch becomes true, and "false" then ends the loop as the first
    // positional argument.
    if (target.IsSwitch()) {
      if (hasValue) {
        if (auto st = target.Set(value); !st) {
          return fail(
              text::Format("invalid boolean value %q for -%s: %v", value, name, st.error()));
        }
      } else if (auto st = target.Set("true"); !st) {
        return fail(text::Format("invalid boolean flag %s: %v", name, st.error()));
      }
    } else {
      // The next argument is taken whatever it looks like: "-o -v" sets o to "-v", and even "--"
      // is consumed as a value.
      if (!hasValue && i < args.size()) {
        value = args[i];
        hasValue = true;
        ++i;
      }
      if (!hasValue) return fail(text::Format("flag needs an argument: -%s", name));
      if (auto st = target.Set(value); !st) {
        return fail(text::Format("invalid value %q for flag -%s: %v", value, name, st.error()));
      }
    }
    seen_.emplace(name);
  }
  // When every argument was consumed, i equals args.size() and the list becomes empty.
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

std::string OptionSet::Listing() const {
  std::string out;
  for (const auto& [name, opt] : options_) {
    std::string line = "  -" + name;
    std::string_view word = opt.Value->TypeWord();
    if (!word.empty()) {
      line += ' ';
      line += word;
    }
    // A one-letter option without a type word keeps its help on its line;
    // four spaces before the tab line up for both 4- and 8-column tab stops.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    // Each further line of a multi-line help text gets the same indent as the first.
    for (char c : opt.Help) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line += c;
      }
    }
    // Defaults are shown only when they differ from the type's empty value.
    const bool isSwitch = opt.Value->IsSwitch();
    // A switch's text is never empty, so its unset state has to be compared with "false".
    if (isSwitch ? opt.DefValue != "false" : !opt.DefValue.empty()) {
      if (word == "string") {
        line += text::Format(" (default %q)", opt.DefValue);
      } else {
        line += text::Format(" (default %v)", opt.DefValue);
      }
    }
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace sealwick::flags
