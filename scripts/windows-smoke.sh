#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Windows programs under wine against the Linux build, end to end. The
# test network (sealwick-testnet, Linux) serves on loopback; the .exe files
# run under wine and talk to it as the Linux programs do.
#   - the .exe files import only DLLs every Windows has, carry no time stamp
#     in their PE header and no build path;
#   - every program's --version prints what the Linux program prints;
#   - a directory with a non-ASCII file name signed by both with the Ed25519
#     profile and --no-timestamp gives the same sidecars apart from time
#     stamps; with timestamps from the world's authorities the Windows
#     sidecars verify with the Linux sealwick-verify and the Linux ones with
#     sealwick-verify.exe;
#   - a path longer than 260 characters is signed;
#   - sealwick-encrypt.exe and the Linux program encrypt one file to the same
#     recipient: the .meta records are the same apart from their time, the
#     .enc files the same length, and each envelope opens with the other
#     system's sealwick-decrypt to the original bytes;
#   - sealwick-setup.exe init --no-passphrase makes a home whose keys
#     sealwick-sign-dir.exe signs with;
#   - Ctrl+C (SIGINT, which wine hands to the console control handlers as
#     CTRL_C_EVENT) during a signing run leaves no temporary file, and during
#     an encryption no .enc, .meta or temporary file.
# Each check prints [OK], [FAIL] or [SKIP] with its reason; the last line
# counts them: "windows smoke checks: N passed, N failed, N skipped".
#
#   bash scripts/windows-smoke.sh [linux-build] [windows-build]
#
# Wine runs headless in its own prefix (<deps>/wineprefix, scripts/deps-dir.sh, unless WINEPREFIX
# is set).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(cd "${1:-$root/build}" && pwd)
windows=$(cd "${2:-$root/build-windows}" && pwd)
. "$root/scripts/deps-dir.sh"
export WINEPREFIX=${WINEPREFIX:-$depsDir/wineprefix}
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all DISPLAY=
work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
passed=0 failed=0 skipped=0
check() {
  if [ "$2" = ok ]; then
    echo "  [OK]   $1"
    passed=$((passed + 1))
  else
    echo "  [FAIL] $1"
    failed=$((failed + 1))
  fi
}
skip() {
  echo "  [SKIP] $1"
  skipped=$((skipped + 1))
}
quiet() { grep -v -e 'wine32 is missing' -e 'multiarch needs' -e 'dpkg --add-arch' -e 'apt-get install wine32' >&2; }
winrun() { wine "$@" 2> >(quiet); }

echo "== Windows end-to-end checks (wine $(wine --version 2>/dev/null))"
programs=(sealwick-sign-dir sealwick-encrypt sealwick-verify sealwick-decrypt sealwick-setup)

# Only system DLLs; reproducible headers.
allowed='^(kernel32|user32|advapi32|ws2_32|crypt32|bcrypt|gdi32|shell32|ole32|msvcrt|secur32|ntdll|shlwapi|userenv|iphlpapi|normaliz|wldap32|api-ms-win-.*)\.dll$'
for p in "${programs[@]}"; do
  exe=$windows/$p.exe
  if [ ! -f "$exe" ]; then
    check "$p.exe built" fail
    continue
  fi
  extra=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' |
          grep -Ev "$allowed" | tr '\n' ' ' || true)
  check "$p.exe imports only system DLLs${extra:+ (also: $extra)}" "$([ -z "$extra" ] && echo ok)"
  stamp=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^Time\/Date[[:space:]]*//p')
  paths=$(grep -c -a -F -e "$root/" -e "$windows/" "$exe" || true)
  check "$p.exe: no time stamp ($stamp), no build path" \
    "$([ "$(x86_64-w64-mingw32-objdump -p "$exe" | grep -c 'Time/Date.*1970')" -eq 1 ] &&
        [ "$paths" -eq 0 ] && echo ok)"
  want=$("$linux/$p" --version)
  got=$(winrun "$exe" --version | tr -d '\r')
  check "$p.exe --version: $got" "$([ "$got" = "$want" ] && echo ok)"
done

"$linux/sealwick-testnet" init "$work/world" >/dev/null
"$linux/sealwick-testnet" serve "$work/world" >"$work/serve.log" 2>&1 &
server=$!
for _ in $(seq 200); do
  grep -q '^Stop with' "$work/serve.log" && break
  sleep 0.05
done
# shellcheck source=/dev/null
. "$work/world/env"

# --- signing: the same sidecars -----------------------------------------------
names=(minutes.txt report.json "Überweisung-東京.pdf")
mkdir -p "$work/linux" "$work/windows"
for d in linux windows; do
  printf 'minutes of the meeting\n' >"$work/$d/minutes.txt"
  printf '{"total": 42}\n' >"$work/$d/report.json"
  printf '%%PDF-1.4 not really\n' >"$work/$d/Überweisung-東京.pdf"
done
"$linux/sealwick-sign-dir" "$work/linux" --profile ed --no-timestamp >"$work/linux.out"
(cd "$work" && winrun "$windows/sealwick-sign-dir.exe" windows --profile ed --no-timestamp \
   >"$work/windows.out" 2>"$work/windows.err") || true
sed -i 's/\r$//' "$work/windows.out"
check "signing under wine: 3 signed, 0 failed" \
  "$(grep -q '3 signed, 0 failed' "$work/windows.out" && echo ok)"
[ -s "$work/windows.err" ] && sed 's/^/    stderr: /' "$work/windows.err"
grep -q 'Überweisung-東京.pdf' "$work/windows.out"
check "the non-ASCII name prints right on the console" "$([ $? -eq 0 ] && echo ok)"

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
for f in "${names[@]}"; do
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
check "no temporary file left" \
  "$([ "$(find "$work/windows" -name '.*tmp-*' | wc -l)" -eq 0 ] && echo ok)"

# --- content types from the registry -------------------------------------------
# A type registered under HKEY_CLASSES_ROOT names the file's MIME type, as
# /etc/mime.types does on Linux; the registry is asked per extension.
mkdir -p "$work/registry"
printf 'sample\n' >"$work/registry/sample.swtype"
winrun reg add 'HKCR\.swtype' /v 'Content Type' /d 'application/x-sealwick-sample' /f >/dev/null
(cd "$work" && winrun "$windows/sealwick-sign-dir.exe" registry --profile ed --no-timestamp \
   >/dev/null 2>&1) || true
winrun reg delete 'HKCR\.swtype' /f >/dev/null 2>&1 || true
check "a content type registered under HKEY_CLASSES_ROOT is recorded" \
  "$(grep -q '"mimeType": *"application/x-sealwick-sample"' "$work/registry/sample.swtype.vrfy" \
     2>/dev/null && echo ok)"

# --- timestamps and verification across the systems ----------------------------
mkdir -p "$work/ts-linux" "$work/ts-windows"
printf 'contract\n' >"$work/ts-linux/contract.txt"
printf 'contract\n' >"$work/ts-windows/contract.txt"
"$linux/sealwick-sign-dir" "$work/ts-linux" --profile pq >/dev/null 2>&1
(cd "$work" && winrun "$windows/sealwick-sign-dir.exe" ts-windows --profile pq >"$work/ts.out" 2>&1)
check "sealwick-sign-dir.exe signs with the post-quantum profile and timestamps" "$([ $? -eq 0 ] && echo ok)"
"$linux/sealwick-verify" "$work/ts-windows/contract.txt.vrfy" >"$work/v1.out" 2>&1
check "the Linux sealwick-verify accepts the Windows sidecar" "$([ $? -eq 0 ] && echo ok)"
winrun "$windows/sealwick-verify.exe" "$work/ts-linux/contract.txt.vrfy" >"$work/v2.out" 2>&1
check "sealwick-verify.exe accepts the Linux sidecar" "$([ $? -eq 0 ] && echo ok)"
tr -d '\r' <"$work/v2.out" | grep -v -e '^  *[0-9T:.-]*Z' >"$work/v2.txt"
"$linux/sealwick-verify" "$work/ts-linux/contract.txt.vrfy" 2>&1 | grep -v -e '^  *[0-9T:.-]*Z' >"$work/v3.txt"
check "sealwick-verify.exe prints the Linux report" "$(cmp -s "$work/v2.txt" "$work/v3.txt" && echo ok)"
cmp -s "$work/v2.txt" "$work/v3.txt" || diff "$work/v3.txt" "$work/v2.txt" | head -10

# --- a path over 260 characters ------------------------------------------------
deep=$work/long
while [ ${#deep} -lt 280 ]; do deep=$deep/$(printf 'd%.0s' $(seq 40)); done
mkdir -p "$deep"
printf 'deep\n' >"$deep/$(printf 'f%.0s' $(seq 30)).txt"
winrun "$windows/sealwick-sign-dir.exe" "$deep" --profile ed --no-timestamp >"$work/long.out" 2>&1
check "a file at a path of $((${#deep} + 35)) characters is signed" \
  "$([ "$(find "$deep" -name '*.vrfy' | wc -l)" -eq 1 ] && echo ok)"

# --- encryption: the same records, envelopes that open across ------------------
sample=$work/q3.txt
head -c 300000 /dev/urandom | base64 >"$sample"
mkdir -p "$work/enc-linux" "$work/enc-windows"
printf '3\n' | "$linux/sealwick-encrypt" "$sample" "team@$SEALWICK_TESTNET_DOMAIN" --no-tui \
  --out "$work/enc-linux/q3.txt.enc" >/dev/null 2>&1
printf '3\n' | winrun "$windows/sealwick-encrypt.exe" "$sample" "team@$SEALWICK_TESTNET_DOMAIN" \
  --no-tui --out "$work/enc-windows/q3.txt.enc" >"$work/enc.out" 2>&1
check "sealwick-encrypt.exe encrypts to a recipient by e-mail address" \
  "$([ -f "$work/enc-windows/q3.txt.enc" ] && [ -f "$work/enc-windows/q3.txt.meta" ] && echo ok)"
maskmeta() { sed -E 's/("timestamp": *")[^"]*"/\1…"/I' "$1"; }
check ".meta the same bytes as the Linux one apart from its time" \
  "$(cmp -s <(maskmeta "$work/enc-linux/q3.txt.meta") <(maskmeta "$work/enc-windows/q3.txt.meta") && echo ok)"
check ".enc the same length as the Linux one (key and nonce are random)" \
  "$([ "$(stat -c %s "$work/enc-linux/q3.txt.enc")" = "$(stat -c %s "$work/enc-windows/q3.txt.enc" 2>/dev/null)" ] && echo ok)"
key=$work/world/keys/org/finance-encrypt.pem
"$linux/sealwick-decrypt" "$work/enc-windows/q3.txt.enc" --key "$key" --out "$work/opened-l.txt" >/dev/null 2>&1
check "the Windows envelope opens with the Linux sealwick-decrypt" \
  "$(cmp -s "$sample" "$work/opened-l.txt" && echo ok)"
winrun "$windows/sealwick-decrypt.exe" "$work/enc-linux/q3.txt.enc" --key "$key" \
  --out "$work/opened-w.txt" >/dev/null 2>&1
check "the Linux envelope opens with sealwick-decrypt.exe" \
  "$(cmp -s "$sample" "$work/opened-w.txt" && echo ok)"

# --- Ctrl+C during a signing run -------------------------------------------------
mkdir -p "$work/many"
for i in $(seq 400); do head -c 200000 /dev/zero >"$work/many/f$i.bin"; done
winrun "$windows/sealwick-sign-dir.exe" "$work/many" --profile pq --no-timestamp \
  >"$work/int.out" 2>&1 &
pid=$!
# Once the first sidecars appear, the run is writing.
for _ in $(seq 600); do
  [ "$(find "$work/many" -name '*.vrfy' | wc -l)" -gt 0 ] && break
  sleep 0.05
done
made=$(find "$work/many" -name '*.vrfy' | wc -l)
if [ "$made" -eq 0 ] || [ "$made" -ge 400 ]; then
  skip "Ctrl+C during signing: the run was not caught while writing ($made sidecars)"
  wait "$pid"
else
  # The process wine runs the program in.
  kill -INT $(pgrep -f 'sealwick-sign-dir.exe' | grep -vx "$pid") 2>/dev/null
  wait "$pid"
  rc=$?
  sleep 0.5
  left=$(find "$work/many" -name '.*tmp-*' | wc -l)
  done=$(find "$work/many" -name '*.vrfy' | wc -l)
  if [ "$done" -ge 400 ]; then
    skip "Ctrl+C during signing: the run finished before the interrupt reached it"
  else
    check "Ctrl+C during signing stops the run ($done of 400 signed, exit $rc) and leaves no temporary file" \
      "$([ "$left" -eq 0 ] && echo ok)"
  fi
  for v in "$work"/many/*.vrfy; do
    python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$v" 2>/dev/null || {
      check "every sidecar left after Ctrl+C is whole ($v)" fail
      break
    }
  done
fi

# --- enrolment: the keys sealwick-setup.exe makes sign ----------------------------
mkdir -p "$work/enrol-docs"
printf 'enrolled\n' >"$work/enrol-docs/a.txt"
SEALWICK_HOME=$work/enrol-home winrun "$windows/sealwick-setup.exe" init \
  --did did:web:enrol.example --no-passphrase >"$work/enrol.out" 2>&1
check "sealwick-setup.exe init --no-passphrase" "$([ $? -eq 0 ] && echo ok)"
SEALWICK_HOME=$work/enrol-home winrun "$windows/sealwick-sign-dir.exe" "$work/enrol-docs" \
  --no-timestamp >"$work/enrol-sign.out" 2>&1
sed -i 's/\r$//' "$work/enrol-sign.out"
check "sealwick-sign-dir.exe signs with the keys sealwick-setup.exe made" \
  "$(grep -q '1 signed, 0 failed' "$work/enrol-sign.out" && echo ok)"

# --- Ctrl+C during an encryption ---------------------------------------------------
mkdir -p "$work/enc-int"
head -c $((600 << 20)) /dev/zero >"$work/big.bin"
printf '3\n' | winrun "$windows/sealwick-encrypt.exe" "$work/big.bin" "team@$SEALWICK_TESTNET_DOMAIN" \
  --no-tui --out "$work/enc-int/big.bin.enc" >"$work/enc-int.out" 2>&1 &
pid=$!
# Once the temporary file of the envelope grows, the run is writing.
for _ in $(seq 1200); do
  [ -n "$(find "$work/enc-int" -name '.*tmp-*' -size +1M 2>/dev/null)" ] && break
  sleep 0.05
done
if [ -z "$(find "$work/enc-int" -name '.*tmp-*' 2>/dev/null)" ]; then
  skip "Ctrl+C during encryption: the run was not caught while writing"
  wait "$pid"
else
  kill -INT $(pgrep -f 'sealwick-encrypt.exe' | grep -vx "$pid") 2>/dev/null
  wait "$pid"
  sleep 0.5
  check "Ctrl+C during encryption leaves no .enc, .meta or temporary file" \
    "$([ -z "$(ls -A "$work/enc-int")" ] && echo ok)"
  ls -A "$work/enc-int" | sed 's/^/    left: /'
fi

echo "windows smoke checks: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
