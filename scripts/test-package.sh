#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian package, as a user meets it: cpack -G DEB in a built build
# directory; built a second time from a packager's build in another
# directory (no tools, tests or benchmarks) and compared byte for byte;
# checked by lintian (no error, no warning); then installed with apt into a
# fresh Debian 12 root
# (debootstrap, minbase), its programs run from /usr/bin, a directory signed
# and a file encrypted and opened again there with the installed
# sealwick-decrypt, and the package removed (its configuration files kept)
# and purged again without a file left.
# The root is made once and kept as a tarball in the build directory
# (package-root/), so later runs only unpack it.
#
# Usage: test-package.sh <build directory>
# The last line is the summary: "package: ok (...)", "package: skipped
# (reason)" or "package: FAILED (reason)"; the exit status is non-zero only
# on failure.
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)

skip() { echo "package: skipped ($1)"; exit 0; }
fail() { echo "package: FAILED ($1)"; exit 1; }

echo "-- cpack -G DEB -B $build/package"
rm -rf "$build/package"
(cd "$build" && cpack -G DEB -B "$build/package" >/dev/null) || fail "cpack did not build the package"
deb=$(ls "$build"/package/sealwick_*_amd64.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no sealwick_*_amd64.deb in $build/package"
dpkg-deb -I "$deb" | sed -n 's/^ \(Package\|Version\|Depends\|Homepage\):/  \1:/p'

# The packager's build: the same compiler settings as the build given, in
# another directory, without the tools, tests and benchmarks. Through the
# same compiler cache it costs little more than linking.
echo "-- the same package from a packager's build in another directory"
cacheValue() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
# A sibling of the build, so that the compiler cache, which keys on paths
# relative to the checkout, sees the same paths.
again=$(dirname "$build")/$(basename "$build")-package-again
rm -rf "$again"
cmake -S "$src" -B "$again" -G Ninja -DSEALWICK_TOOLS=OFF -DSEALWICK_TESTS=OFF -DSEALWICK_BENCH=OFF \
  -DCMAKE_BUILD_TYPE="$(cacheValue CMAKE_BUILD_TYPE)" \
  -DCMAKE_CXX_FLAGS_RELEASE="$(cacheValue CMAKE_CXX_FLAGS_RELEASE)" \
  -DSEALWICK_WERROR="$(cacheValue SEALWICK_WERROR)" \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$(cacheValue CMAKE_CXX_COMPILER_LAUNCHER)" \
  -DCMAKE_C_COMPILER_LAUNCHER="$(cacheValue CMAKE_C_COMPILER_LAUNCHER)" >/dev/null &&
  cmake --build "$again" -j "$(nproc)" >/dev/null &&
  (cd "$again" && cpack -G DEB -B "$again/package" >/dev/null) || fail "the packager's build failed"
debAgain=$(ls "$again"/package/sealwick_*_amd64.deb 2>/dev/null | head -n 1)
cmp "$deb" "$debAgain" ||
  fail "two builds of one tree gave different packages ($deb, $debAgain)"
echo "   byte-identical: $(basename "$deb") ($(sha256sum <"$deb" | cut -c1-16))"
rm -rf "$again"

echo "-- lintian"
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"
  echo "   no errors, no warnings"
else
  fail "lintian is not installed"
fi

[ "$(id -u)" -eq 0 ] || skip "a fresh root needs root: run as root to install the package"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"

cache=$build/package-root/bookworm-minbase.tar
if [ ! -f "$cache" ]; then
  echo "-- debootstrap: a Debian 12 minbase root, kept in $cache"
  mkdir -p "$build/package-root"
  boot=$(mktemp -d "$build/package-root/boot.XXXXXX")
  if ! debootstrap --variant=minbase bookworm "$boot" \
       >"$build/package-root/debootstrap.log" 2>&1; then
    rm -rf "$boot"
    skip "debootstrap could not create a root (see $build/package-root/debootstrap.log)"
  fi
  cp /etc/resolv.conf "$boot/etc/resolv.conf"
  if ! chroot "$boot" apt-get update -qq >>"$build/package-root/debootstrap.log" 2>&1; then
    rm -rf "$boot"
    skip "the fresh root could not reach Debian's archive"
  fi
  tar -C "$boot" -cf "$cache.tmp" . && mv "$cache.tmp" "$cache"
  rm -rf "$boot"
fi

root=$(mktemp -d "$build/package-root/run.XXXXXX")
trap 'rm -rf "$root" "$root".*' EXIT
tar -C "$root" -xf "$cache" || fail "the cached root did not unpack"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/sealwick.deb"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

echo "-- apt install ./sealwick.deb"
in_root apt-get install -y -qq --no-install-recommends /tmp/sealwick.deb >"$root.apt.log" 2>&1 ||
  { cat "$root.apt.log"; rm -f "$root.apt.log"; fail "apt could not install the package"; }
rm -f "$root.apt.log"

version=$(in_root /usr/bin/sealwick-sign-dir --version) || fail "sealwick-sign-dir --version failed"
echo "$version"
[ "$version" = "sealwick-sign-dir v1.0.2" ] || fail "unexpected version text: $version"
in_root /usr/bin/sealwick-encrypt --version || fail "sealwick-encrypt --version failed"
in_root /usr/bin/sealwick-setup --version || fail "sealwick-setup --version failed"
for f in /usr/share/man/man1/sealwick-sign-dir.1 /usr/share/man/man1/sealwick-encrypt.1 \
         /usr/share/man/man1/sealwick-verify.1 /usr/share/man/man1/sealwick-decrypt.1 \
         /usr/share/man/man1/sealwick-setup.1 /usr/share/bash-completion/completions/sealwick-setup \
         /usr/share/man/man5/sealwick.5 /usr/share/bash-completion/completions/sealwick-sign-dir \
         /usr/share/zsh/vendor-completions/_sealwick \
         /usr/share/fish/vendor_completions.d/sealwick-encrypt.fish; do
  in_root sh -c "test -f $f || test -f $f.gz" || fail "$f is not installed"
done

echo "-- signing and encrypting with the installed programs"
mkdir -p "$root/root/.sealwick" "$root/root/docs"
openssl genpkey -algorithm ed25519 -out "$root/root/.sealwick/signing.pem" 2>/dev/null &&
  chmod 600 "$root/root/.sealwick/signing.pem" || fail "openssl could not make a key"
cat >"$root/root/.sealwick/config.json" <<'JSON'
{"version": "3.5", "activeProfile": "work",
 "profiles": {"work": {"did": "did:web:signer.sealwick.example", "keyId": "key-1",
                       "privateKeyPath": "/root/.sealwick/signing.pem"}},
 "tsa": {"mode": "off"}}
JSON
echo "signed in a fresh root" >"$root/root/docs/note.txt"
in_root /usr/bin/sealwick-sign-dir /root/docs || fail "sealwick-sign-dir could not sign"
[ -s "$root/root/docs/note.txt.vrfy" ] || fail "no sidecar written"
openssl genpkey -algorithm x25519 -out "$root/root/x.pem" 2>/dev/null &&
  openssl pkey -in "$root/root/x.pem" -pubout -out "$root/root/x.pub" || fail "openssl could not make a key"
in_root /usr/bin/sealwick-encrypt /root/docs/note.txt --pub /root/x.pub --out /root/note.enc ||
  fail "sealwick-encrypt could not encrypt"
in_root /usr/bin/sealwick-decrypt /root/note.enc --key /root/x.pem --raw --out /root/opened.txt \
  >/dev/null || fail "sealwick-decrypt could not open the envelope"
cmp -s "$root/root/opened.txt" "$root/root/docs/note.txt" || fail "the envelope opened to other bytes"
in_root /usr/bin/sealwick-verify --version >/dev/null || fail "sealwick-verify --version failed"

# The whole round with a test network served from the build: the world is
# made at the same path outside and inside the root, so that the absolute
# paths of its config.json and env hold in both; the server listens on
# loopback, which the root shares.
if [ -x "$build/sealwick-testnet" ]; then
  echo "-- signing with timestamps, verifying, encrypting and decrypting against a test network"
  world=$(mktemp -d /tmp/sealwick-package-world.XXXXXX)
  server=
  stopWorld() {
    if [ -n "$server" ]; then kill -TERM "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
    rm -rf "$world" "$root$world"
  }
  trap 'stopWorld; rm -rf "$root" "$root".*' EXIT
  . "$src/scripts/testnet-up.sh"
  startTestnet "$build/sealwick-testnet" "$world" || fail "the test network did not start"
  mkdir -p "$root$world" && cp -a "$world/w" "$root$world/" || fail "the world did not copy"
  # shellcheck disable=SC1091
  . "$world/w/env"
  net() {
    in_root env SEALWICK_HOME="$SEALWICK_HOME" SSL_CERT_FILE="$SSL_CERT_FILE" "$@"
  }
  mkdir -p "$root/root/net"
  echo "signed, verified, sealed and opened in a fresh root" >"$root/root/net/report.txt"
  net /usr/bin/sealwick-sign-dir /root/net --profile pq >/dev/null ||
    fail "sealwick-sign-dir could not sign with timestamps"
  net /usr/bin/sealwick-verify /root/net || fail "sealwick-verify did not verify"
  net /usr/bin/sealwick-encrypt /root/net/report.txt "team@$SEALWICK_TESTNET_DOMAIN" \
    --key finance --no-tui --out /root/report.enc >/dev/null || fail "sealwick-encrypt failed"
  net /usr/bin/sealwick-decrypt /root/report.enc --key "$world/w/keys/org/finance-encrypt.pem" \
    --out /root/report.txt >/dev/null || fail "sealwick-decrypt did not open or verify the bundle"
  cmp -s "$root/root/report.txt" "$root/root/net/report.txt" || fail "the bundle opened to other bytes"
  stopWorld
  server=
fi

echo "-- apt remove sealwick, then purge"
files=$(in_root dpkg -L sealwick | while read -r f; do [ -f "$root$f" ] && echo "$f"; done)
# Configuration files stay on remove, as Debian wants, and go on purge.
conffiles=$(in_root dpkg-query -W -f='${Conffiles}\n' sealwick | awk 'NF { print $1 }')
in_root apt-get remove -y -qq sealwick >/dev/null 2>&1 || fail "apt could not remove the package"
for f in $files; do
  if echo "$conffiles" | grep -qxF "$f"; then
    [ -e "$root$f" ] || fail "the configuration file $f went on apt remove"
  else
    [ -e "$root$f" ] && fail "$f is left after apt remove"
  fi
done
in_root apt-get purge -y -qq sealwick >/dev/null 2>&1 || fail "apt could not purge the package"
for f in $files; do
  [ -e "$root$f" ] && fail "$f is left after apt purge"
done

echo "package: ok ($(basename "$deb") reproducible and lintian-clean;" \
     "$(echo "$files" | wc -l) files installed and removed)"
