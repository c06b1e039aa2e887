#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Loads the bash completion of the build (as bash-completion would) and
# completes options, a profile name from config.json, and the positional
# argument of each program. Usage: bash.sh <build directory>
set -uo pipefail
build=$1
script=$build/completions/sealwick.bash
export PATH=$build:$PATH
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

expect() {  # expect <what> <wanted words, sorted...> -- <got words, any order...>
  local what=$1
  shift
  local want=() got=()
  while [ "$1" != "--" ]; do want+=("$1"); shift; done
  shift
  mapfile -t got < <(printf '%s\n' "$@" | sort)
  [ $# -eq 0 ] && got=()
  if [ "${want[*]}" != "${got[*]}" ]; then
    echo "FAILED: $what: wanted [${want[*]}], got [${got[*]}]"
    failed=1
  else
    echo "ok: $what"
  fi
}

# complete <words...>: runs the completion function as bash would for a
# command line whose last word is being typed.
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _sealwick "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
}

errors=$(bash -c "set -u; source '$script'" 2>&1)
expect "sourcing prints nothing, even under set -u" "" -- "$errors"
# shellcheck source=/dev/null
source "$script" || { echo "FAILED: source"; exit 1; }
expect "registered for every program" "sealwick-decrypt" "sealwick-encrypt" "sealwick-setup" \
  "sealwick-sign-dir" "sealwick-tsa" "sealwick-verify" -- \
  $(complete -p | awk '/_sealwick/ { print $NF }' | sort)

complete_line sealwick-sign-dir --re
expect "sign-dir options" --reason --recursive -- "${COMPREPLY[@]}"
complete_line sealwick-encrypt --p
expect "encrypt options" --profile --pub -- "${COMPREPLY[@]}"
complete_line sealwick-setup ""
expect "setup commands" check did env init passwd rotate show -- "${COMPREPLY[@]}"
complete_line sealwick-setup init --p
expect "setup init options" --pq --profile -- "${COMPREPLY[@]}"

mkdir -p "$tmp/home" "$tmp/work/docs" "$tmp/work/drafts"
touch "$tmp/work/report.pdf"
cat >"$tmp/home/config.json" <<'JSON'
{"version": "3.5", "activeProfile": "work",
 "profiles": {"work": {"did": "did:web:a.example"}, "pq team": {"tsa": {"nested": 1}},
              "wide": {}},
 "tsa": {"mode": "off", "notAProfile": {"x": 1}}}
JSON
export SEALWICK_HOME=$tmp/home
complete_line sealwick-sign-dir --profile ""
expect "profiles from config.json" "pq team" wide work -- "${COMPREPLY[@]}"
complete_line sealwick-encrypt -profile w
expect "profiles after one dash" wide work -- "${COMPREPLY[@]}"
SEALWICK_HOME=$tmp/nowhere complete_line sealwick-encrypt --profile ""
expect "no config.json, no profile" -- "${COMPREPLY[@]}"

cd "$tmp/work" || exit 1
complete_line sealwick-sign-dir d
expect "sign-dir takes directories" docs drafts -- "${COMPREPLY[@]}"
complete_line sealwick-encrypt r
expect "encrypt takes files" report.pdf -- "${COMPREPLY[@]}"
complete_line sealwick-encrypt report.pdf --out r
expect "--out takes files" report.pdf -- "${COMPREPLY[@]}"
exit "$failed"
