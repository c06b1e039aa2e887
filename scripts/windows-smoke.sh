#!/usr/bin/env bash
# A first check of the Windows build under wine, against the Linux build:
#   - `sealwick-sign-dir.exe --version` prints what the Linux program prints;
#   - a small directory (with a non-ASCII file name) signed by both with the
#     Ed25519 profile of a test network made by `sealwick-testnet init`, and
#     --no-timestamp, gives the same sidecars apart from their time stamps;
#   - the .exe files need no DLL beyond those every Windows has.
#
#   bash scripts/windows-smoke.sh [linux-build] [windows-build]
#
# Wine runs headless in its own prefix (.deps/wineprefix unless WINEPREFIX
# is set).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(cd "${1:-$root/build}" && pwd)
windows=$(cd "${2:-$root/build-windows}" && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/.deps/wineprefix}
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
check() {
  if [ "$2" = ok ]; then
    echo "  [OK]   $1"
  else
    echo "  [FAIL] $1"
    failed=1
  fi
}
winrun() { wine "$@" 2> >(grep -v -e 'wine32 is missing' -e 'multiarch needs' -e 'dpkg --add-arch' -e 'apt-get install wine32' >&2); }

echo "== Windows smoke check (wine $(wine --version 2>/dev/null))"

# Only system DLLs.
allowed='^(kernel32|user32|advapi32|ws2_32|crypt32|bcrypt|gdi32|shell32|ole32|msvcrt|secur32|ntdll|shlwapi|userenv|iphlpapi|normaliz|wldap32|api-ms-win-.*)\.dll$'
for exe in "$windows"/*.exe; do
  extra=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' |
          grep -Ev "$allowed" || true)
  check "$(basename "$exe") imports only system DLLs${extra:+ (also: $extra)}" "$([ -z "$extra" ] && echo ok)"
done

want=$("$linux/sealwick-sign-dir" --version)
got=$(winrun "$windows/sealwick-sign-dir.exe" --version | tr -d '\r')
check "--version: $got" "$([ "$got" = "$want" ] && echo ok)"

"$linux/sealwick-testnet" init "$work/world" >/dev/null
mkdir -p "$work/linux" "$work/windows"
for d in linux windows; do
  printf 'minutes of the meeting\n' >"$work/$d/minutes.txt"
  printf '{"total": 42}\n' >"$work/$d/report.json"
  printf '%%PDF-1.4 not really\n' >"$work/$d/Überweisung-東京.pdf"
done
SEALWICK_HOME=$work/world/home "$linux/sealwick-sign-dir" "$work/linux" --profile ed \
  --no-timestamp >"$work/linux.out"
(cd "$work" && SEALWICK_HOME=$work/world/home winrun "$windows/sealwick-sign-dir.exe" windows \
   --profile ed --no-timestamp >"$work/windows.out" 2>"$work/windows.err") || true
sed -i 's/\r$//' "$work/windows.out"
check "signing under wine: $(grep -c '\[OK\]' "$work/windows.out" || true) of 3 signed" \
  "$(grep -q '3 signed, 0 failed' "$work/windows.out" && echo ok)"
[ -s "$work/windows.err" ] && sed 's/^/    stderr: /' "$work/windows.err"

# The sidecars without their time stamps (and the proofs over them).
normalise() {
  python3 - "$1" <<'PY'
import json, re, sys
stamp = re.compile(r"^\d{4}-\d\d-\d\dT")
def strip(v):
    if isinstance(v, dict):
        return {k: strip(x) for k, x in v.items()
                if not (isinstance(x, str) and stamp.match(x)) and k not in ("proofValue", "signature", "jws")}
    if isinstance(v, list):
        return [strip(x) for x in v]
    return v
print(json.dumps(strip(json.load(open(sys.argv[1], encoding="utf-8"))), sort_keys=True, indent=1))
PY
}
for f in minutes.txt report.json Überweisung-東京.pdf; do
  if [ ! -f "$work/windows/$f.vrfy" ]; then
    check "$f.vrfy written under its own name" fail
    continue
  fi
  if diff <(normalise "$work/linux/$f.vrfy") <(normalise "$work/windows/$f.vrfy") >"$work/diff"; then
    check "$f.vrfy matches the Linux one apart from time stamps" ok
  else
    check "$f.vrfy matches the Linux one apart from time stamps" fail
    head -20 "$work/diff"
  fi
done
leftover=$(find "$work/windows" -name '.*tmp-*' | wc -l)
check "no temporary file left" "$([ "$leftover" -eq 0 ] && echo ok)"

exit $failed
