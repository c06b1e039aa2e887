// SPDX-License-Identifier: Apache-2.0
// The command-line option parser all four programs use. Its behaviour and its
// messages are part of the programs' command-line interface, so they are
// fixed here rather than left to a general-purpose library: one or two
// dashes, "name value" or "name=value" for text options, switches that never
// take the next argument, repeatable options, "--" and the first positional
// argument ending the options, and -h/--help as a help request unless a
// program declares those names itself.
//
// Parsing only reports what happened; the program prints the message and the
// usage and chooses the exit code.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace sealwick::flags {

// The value behind one option. Set receives the text given on the command
// line (a switch given bare receives "true").
class Value {
 public:
  virtual ~Value() = default;
  virtual errors::Status Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
  // A switch takes no separate value.
  virtual bool IsSwitch() const { return false; }
  // The word shown after the option name in the usage listing ("string",
  // "value", or nothing for switches).
  virtual std::string_view TypeWord() const { return "value"; }
};

class TextValue final : public Value {
 public:
  explicit TextValue(std::string* target) : target_(target) {}
  errors::Status Set(std::string_view text) override;
  std::string String() const override { return *target_; }
  std::string_view TypeWord() const override { return "string"; }

 private:
  std::string* target_;
};

// Accepts 1, 0, t, f, T, F, true, false, TRUE, FALSE, True, False.
class SwitchValue final : public Value {
 public:
  explicit SwitchValue(bool* target) : target_(target) {}
  errors::Status Set(std::string_view text) override;
  std::string String() const override { return *target_ ? "true" : "false"; }
  bool IsSwitch() const override { return true; }
  std::string_view TypeWord() const override { return ""; }

 private:
  bool* target_;
};

// A repeatable text option: every occurrence appends its value as given (no
// splitting on commas). Its text form joins the values with ", ".
class multiFlag final : public Value {
 public:
  explicit multiFlag(std::vector<std::string>* target) : target_(target) {}
  errors::Status Set(std::string_view text) override;
  std::string String() const override;

 private:
  std::vector<std::string>* target_;
};

struct Option {
  std::string Name;
  std::string Help;
  std::string DefValue;  // the value's text when the option was declared
  std::unique_ptr<flags::Value> Value;
};

struct Outcome {
  enum class Kind { kOk, kHelp, kError };
  Kind kind = Kind::kOk;
  std::string message;  // the parser's message when kind is kError

  bool ok() const { return kind == Kind::kOk; }
};

class OptionSet {
 public:
  OptionSet() = default;
  OptionSet(const OptionSet&) = delete;
  OptionSet& operator=(const OptionSet&) = delete;

  // Declarations. The targets must outlive the set; a target keeps its value
  // as the default. Names are declared once.
  void Text(std::string* target, std::string name, std::string help);
  void Switch(bool* target, std::string name, std::string help);
  void Repeated(std::vector<std::string>* target, std::string name, std::string help);
  void Var(std::unique_ptr<Value> value, std::string name, std::string help);

  // Reads the arguments that follow the program name. Positional arguments
  // (everything from the first non-option, or after "--") are kept in Args.
  Outcome Parse(std::span<const std::string> args);

  const std::vector<std::string>& Args() const { return args_; }
  // Whether the option appeared on the command line during Parse.
  bool WasSet(std::string_view name) const;
  // Every declared option, in name order.
  void VisitAll(const std::function<void(const Option&)>& visit) const;

  // The option listing of a usage text: per option, in name order,
  // "  -name" plus " string" / " value" for options that take a value, then
  // "\n    \t" and the help text (or "\t" and the help text on the same line
  // for a one-letter switch), plus the default when it is not the empty one.
  std::string Listing() const;

 private:
  std::map<std::string, Option, std::less<>> options_;
  std::set<std::string, std::less<>> seen_;
  std::vector<std::string> args_;
};

}  // namespace sealwick::flags
