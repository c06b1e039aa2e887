#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The library takes what the process's environment holds as parameters:
# only the programs' entry points (cmd/, through cmd/common) and the tools read
# it. Checks that no file of a library package under internal/, nor a
# program's own file outside cmd/common, calls getenv (or secure_getenv) or
# reads environ, that no library file touches std::cin or std::cout, and prints
# one line per offence:
#   <file>:<line>: <what it found>
# Exits 1 when there is any offence, else 0.
set -euo pipefail
cd "$(dirname "$0")/.."

bad=0
# Comments are not code: a line whose text starts with // is skipped.
report() {
  local what=$1
  while IFS=: read -r file num text; do
    [[ $text =~ ^[[:space:]]*// ]] && continue
    echo "$file:$num: $what"
    bad=1
  done
}

files=$(find internal -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) | sort)
# shellcheck disable=SC2086
report "reads the environment; take the value as a parameter" < <(
  grep -nE '\b(secure_)?getenv[[:space:]]*\(|\benviron\b' $files || true)
# The programs read it through cmd/common alone, which takes Windows' UTF-16
# values rather than the ANSI code page's copies.
programs=$(find cmd -type f \( -name '*.h' -o -name '*.cpp' \) -not -path 'cmd/common/*' | sort)
# shellcheck disable=SC2086
report "reads the environment itself; use cmdcommon::Env (cmd/common/env.h)" < <(
  grep -nE '\b(secure_)?getenv[[:space:]]*\(|\benviron\b' $programs || true)
# shellcheck disable=SC2086
report "touches std::cin or std::cout; only the programs talk to the console" < <(
  grep -nE 'std::(cin|cout)\b' $files || true)

if [ "$bad" -ne 0 ]; then
  echo "environment check failed: the library reads no environment and talks to no console"
  exit 1
fi
echo "environment check: no library package reads the environment or the console streams"
