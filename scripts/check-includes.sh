#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks every #include "..." line of the C++ files (.h, .cpp, .inc) under
# internal/, testkit/, cmd/, tools/, fuzz/, tests/ and bench/ against the
# allowed edges in layers.txt and prints one line per offence:
#   <file>:<line>: <package> includes <header>; <package> may include: <list>
# A package's internal.h is for the package's own files and its tests
# (tests/<package>/) only; any other includer is an offence too.
# Exits 1 when there is any offence (or a package without a line), else 0.
set -euo pipefail
cd "$(dirname "$0")/.."

rules=layers.txt
declare -A allowed=()
bad=0
lineno=0
while IFS= read -r line || [ -n "$line" ]; do
  lineno=$((lineno + 1))
  line=${line%%#*}
  [[ -z "${line//[[:space:]]/}" ]] && continue
  if [[ $line != *:* ]]; then
    echo "$rules:$lineno: expected \"<package>: <packages>\""
    bad=1
    continue
  fi
  pkg=$(echo "${line%%:*}" | xargs)
  deps=$(echo "${line#*:}" | xargs)
  for d in $deps; do
    if [[ -z ${allowed[$d]+set} ]]; then
      echo "$rules:$lineno: $pkg may only name packages on earlier lines, not $d"
      bad=1
    fi
  done
  allowed[$pkg]=" $deps "
done <"$rules"

# The package a source file belongs to.
packageOf() {
  case $1 in
    internal/*) echo "$1" | cut -d/ -f2 ;;
    testkit/*) echo testkit ;;
    cmd/*) echo "cmd/$(echo "$1" | cut -d/ -f2)" ;;
    tools/*) echo tools ;;
    fuzz/*) echo fuzz ;;
    tests/support/*) echo support ;;
    tests/*) echo tests ;;
    bench/*) echo bench ;;
  esac
}

# The package whose internal.h a file may include: its own, or for a test
# file, that of the area it tests.
ownerOf() {
  case $1 in
    internal/*) echo "$1" | cut -d/ -f2 ;;
    tests/*) echo "$1" | cut -d/ -f2 ;;
  esac
}

while IFS= read -r -d '' file; do
  pkg=$(packageOf "$file")
  if [[ -z ${allowed[$pkg]+set} ]]; then
    echo "$file: package $pkg has no line in $rules"
    bad=1
    continue
  fi
  owner=$(ownerOf "$file")
  while IFS=: read -r num header; do
    # Same directory ("signing_run.h") or the package's own headers.
    [[ $header != */* ]] && continue
    target=${header%%/*}
    # A program's own headers ("sealwick-encrypt/tui.h") belong to cmd/<program>.
    [[ -d cmd/$target ]] && target=cmd/$target
    # Test areas include each other's helpers ("e2e/verifier.h"): one package.
    [[ $pkg == tests && -d tests/$target && ! -d internal/$target && $target != support ]] && continue
    if [[ $header == */internal.h && $target != "$owner" ]]; then
      echo "$file:$num: $header is internal to $target; only $target and its tests may include it"
      bad=1
      continue
    fi
    [[ $target == "$pkg" ]] && continue
    if [[ ${allowed[$pkg]} != *" $target "* ]]; then
      echo "$file:$num: $pkg includes $header; $pkg may include:${allowed[$pkg]% }"
      bad=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(find internal testkit cmd tools fuzz tests bench -type f \
           \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) -print0 2>/dev/null | sort -z)

if [ "$bad" -ne 0 ]; then
  echo "include check failed: fix the #include lines above or, if the new edge is meant, add it to $rules"
  exit 1
fi
echo "include check: every #include follows $rules"
