#!/usr/bin/env bash
# Checks every #include "..." line under internal/, testkit/, cmd/, tools/ and
# fuzz/ against the allowed edges in layers.txt and prints one line per offence:
#   <file>:<line>: <package> includes <header>; <package> may include: <list>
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
  esac
}

while IFS= read -r -d '' file; do
  pkg=$(packageOf "$file")
  if [[ -z ${allowed[$pkg]+set} ]]; then
    echo "$file: package $pkg has no line in $rules"
    bad=1
    continue
  fi
  while IFS=: read -r num header; do
    # Same directory ("signing_run.h") or the package's own headers.
    [[ $header != */* ]] && continue
    target=${header%%/*}
    [[ $target == "$pkg" ]] && continue
    if [[ ${allowed[$pkg]} != *" $target "* ]]; then
      echo "$file:$num: $pkg includes $header; $pkg may include:${allowed[$pkg]% }"
      bad=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(find internal testkit cmd tools fuzz -type f \( -name '*.h' -o -name '*.cpp' \) -print0 2>/dev/null | sort -z)

if [ "$bad" -ne 0 ]; then
  echo "include check failed: fix the #include lines above or, if the new edge is meant, add it to $rules"
  exit 1
fi
echo "include check: every #include follows $rules"
