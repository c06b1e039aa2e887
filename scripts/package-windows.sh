#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The release archive of the Windows build:
#   sealwick-<version>-windows-x86_64.zip
# with the five programs, README.md, and in licenses/ the licence and
# copyright texts of everything linked into them: OpenSSL, curl, utf8proc,
# fmt and nlohmann/json (debian/copyright of the very source packages the
# dependencies were built from), the mingw-w64 runtime (winpthread) and GCC's
# runtime libraries (libstdc++, libgcc). Entries are sorted and dated
# 1980-01-01, so the same build gives the same archive.
#
#   bash scripts/package-windows.sh [windows-build]   (after build-windows.sh)
#
# The first line printed is the archive's path; its listing follows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps-dir.sh"
build=$(cd "${1:-$root/build-windows}" && pwd)
version=$(sed -n 's/.*kSuite = "\([^"]*\)".*/\1/p' "$root/internal/version/version.h")
prefix=$(sed -n 's/^SEALWICK_DEPS_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
name=sealwick-$version-windows-x86_64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name/licenses"

for p in sealwick-sign-dir sealwick-encrypt sealwick-verify sealwick-decrypt sealwick-setup; do
  cp "$build/$p.exe" "$stage/$name/"
done
cp "$root/README.md" "$stage/$name/"

# The versions the prefix was built from: names first, then versions.
mapfile -t lines <"$prefix/VERSIONS"
half=$((${#lines[@]} / 2))
for ((i = 0; i < half; i++)); do
  src=${lines[$i]} ver=${lines[$((i + half))]}
  tarball=$(ls "$depsDir/src/${src}_${ver#*:}".debian.tar.* 2>/dev/null | head -n 1)
  if [ -z "$tarball" ]; then
    echo "no Debian source of $src $ver in $depsDir/src" >&2
    exit 1
  fi
  tar -xOf "$tarball" debian/copyright >"$stage/$name/licenses/$src.txt"
done
# Ours first, then what is linked in.
cp "$root/LICENSE" "$stage/$name/licenses/sealwick.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$stage/$name/licenses/mingw-w64-runtime.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/$name/licenses/gcc-runtime.txt"

out=$build/$name.zip
python3 - "$stage" "$name" "$out" <<'PY'
import os, sys, zipfile
stage, name, out = sys.argv[1:]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    paths = []
    for d, _, files in os.walk(os.path.join(stage, name)):
        paths += [os.path.join(d, f) for f in files]
    for p in sorted(paths):
        info = zipfile.ZipInfo(os.path.relpath(p, stage), (1980, 1, 1, 0, 0, 0))
        info.external_attr = 0o644 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(p, "rb") as f:
            z.writestr(info, f.read())
PY
echo "$out"
unzip -l "$out" | tail -n +2
