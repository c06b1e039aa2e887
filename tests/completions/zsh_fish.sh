#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The zsh and fish completions of the build: both parse, and fish (which can
# be asked for completions from a script) completes options and profiles.
# Exits 77 (skipped) when neither shell is installed. Usage: zsh_fish.sh <build>
set -uo pipefail
build=$1
failed=0
ran=0
if command -v zsh >/dev/null; then
  ran=1
  if zsh -n "$build/completions/_sealwick"; then echo "ok: zsh parses"; else echo "FAILED: zsh"; failed=1; fi
fi
if command -v fish >/dev/null; then
  ran=1
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  printf '{"activeProfile": "work", "profiles": {"work": {}, "pq": {"x": {"y": 1}}}}' >"$home/config.json"
  got=$(SEALWICK_HOME=$home fish -c "set -x PATH '$build' \$PATH
    source '$build/completions/sealwick.fish'
    complete -C 'sealwick-sign-dir --re'
    complete -C 'sealwick-encrypt --profile '" 2>&1 | cut -f1 | sort | tr '\n' ' ')
  if [ "$got" = "--reason --recursive pq work " ]; then
    echo "ok: fish completes options and profiles"
  else
    echo "FAILED: fish gave [$got]"
    failed=1
  fi
fi
[ "$ran" -eq 1 ] || { echo "neither zsh nor fish is installed"; exit 77; }
exit "$failed"
