#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Renders each man page given with man's and groff's warnings on; any
# warning, or a page that does not render, fails the check.
set -uo pipefail
failed=0
for page in "$@"; do
  warnings=$(MANWIDTH=80 man --warnings=all -E UTF-8 -l -Tutf8 "$page" 2>&1 >/dev/null)
  rc=$?
  if [ "$rc" -ne 0 ] || [ -n "$warnings" ]; then
    echo "FAILED: $page (exit $rc)"
    echo "$warnings"
    failed=1
  else
    echo "ok: $page"
  fi
done
[ $# -gt 0 ] || { echo "no man page given"; exit 1; }
exit "$failed"
