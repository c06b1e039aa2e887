#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Cross-builds the programs for Windows x86-64 on this Debian machine:
#   1. installs the mingw-w64 cross compiler (posix threads) and wine;
#   2. adds deb-src lines for the Debian suites the machine already uses,
#      when there are none;
#   3. fetches Debian's own source packages of OpenSSL, curl, utf8proc, fmt
#      and nlohmann/json (apt-get source) and cross-builds them as static
#      libraries into <deps>/windows-<hash of their versions>/ (scripts/deps-dir.sh), which later runs
#      reuse as long as the versions (and this recipe) stay the same;
#   4. configures and builds the programs into the build directory
#      (build-windows unless given) with cmake/mingw-w64-x86_64.cmake.
# Nothing is downloaded from anywhere but Debian's archive.
#
#   bash scripts/build-windows.sh [build-dir] [cmake arguments...]
#
# Heavy steps run under `nice`; SEALWICK_JOBS sets the build's parallelism
# (default: the number of cores); SEALWICK_DEPS_PREFIX takes a dependency
# prefix built before instead of the one this recipe names.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps-dir.sh"
build=${1:-$root/build-windows}
[ $# -gt 0 ] && shift
jobs=${SEALWICK_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32

if [ "$(id -u)" -eq 0 ]; then
  run=()
elif command -v sudo >/dev/null 2>&1; then
  run=(sudo)
else
  run=(false)
fi
export DEBIAN_FRONTEND=noninteractive

# --- 1. the cross toolchain and wine -----------------------------------------
# python3 and unzip: the release zip is written and listed with them, and the
# smoke checks read JSON with python3.
packages=(g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev cmake ninja-build pkg-config make perl
          python3 unzip)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "${run[*]}" = false ]; then
    echo "missing packages: ${missing[*]} (install them as root, then run this again)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  "${run[@]}" apt-get update -qq
  "${run[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# --- 2. deb-src lines for the suites in use ----------------------------------
# Copies of the machine's own Debian lines (deb822 stanzas of .sources files,
# one-line entries of .list files) as deb-src, with their options and keys.
has_deb_src() {
  grep -rqs -e '^deb-src ' -e '^Types:.*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/
}
if ! has_deb_src; then
  stanzas=$(for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n"; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*[ ]deb([ \n]|$)/ && /(^|\n)URIs:[^\n]*debian/ {
           out = ""
           for (i = 1; i <= NF; i++) {
             line = $i
             if (line ~ /^Types:/) line = "Types: deb-src"
             out = out line "\n"
           }
           printf "%s\n", out
         }' "$f"
  done)
  lines=$({ cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
          sed -n 's/^deb \(.*debian.*\)/deb-src \1/p')
  if [ -z "$stanzas" ] && [ -z "$lines" ]; then
    echo "no Debian archive found in /etc/apt/sources.list*: cannot add deb-src lines" >&2
    exit 1
  fi
  echo "adding deb-src lines for the Debian suites in use"
  [ -z "$stanzas" ] || echo "$stanzas" | "${run[@]}" tee /etc/apt/sources.list.d/sealwick-deb-src.sources >/dev/null
  [ -z "$lines" ] || echo "$lines" | "${run[@]}" tee /etc/apt/sources.list.d/sealwick-deb-src.list >/dev/null
  "${run[@]}" apt-get update -qq
fi

# --- 3. the dependencies, once per set of versions ----------------------------
sources=(openssl curl utf8proc fmtlib nlohmann-json3)
# Each source package at the newest version the archive serves: fetched once
# into <deps>/src, the newest one already there taken as it is.
srcdir=$depsDir/src
mkdir -p "$srcdir"
[ -n "$(apt-cache showsrc openssl 2>/dev/null)" ] || "${run[@]}" apt-get update -qq
versions=()
for s in "${sources[@]}"; do
  mapfile -t candidates < <(apt-cache showsrc "$s" | sed -n 's/^Version: //p' |
                            sort -u | sort -r -V)
  chosen=
  for v in "${candidates[@]}"; do
    if [ -f "$srcdir/${s}_${v#*:}.dsc" ]; then chosen=$v; break; fi
  done
  if [ -z "$chosen" ]; then
    for v in "${candidates[@]}"; do
      if (cd "$srcdir" && apt-get source --download-only -qq "$s=$v" >/dev/null 2>&1); then
        chosen=$v
        break
      fi
    done
  fi
  if [ -z "$chosen" ]; then
    echo "could not fetch the source package $s (versions: ${candidates[*]})" >&2
    exit 1
  fi
  versions+=("$chosen")
done
# The key: the source versions, the compiler, and the recipe below.
recipe=$(sed -n '/^# --- recipe begin/,/^# --- recipe end/p' "$0")
key=$( {
  printf '%s\n' "${sources[@]}" "${versions[@]}"
  "$triple-gcc-posix" --version | head -n 1
  echo "$recipe"
} | sha256sum | cut -c1-16)
prefix=$depsDir/windows-$key

# --- recipe begin
build_deps() {
  local work=$prefix.work stage=$prefix.stage
  mkdir -p "$work" "$stage"/{include,lib/pkgconfig}
  local cc=$triple-gcc-posix
  # Same bytes from any checkout: no build path in the objects, and the dates
  # OpenSSL records come from its changelog, not the clock.
  local cflags="-O2 -ffile-prefix-map=$work=."

  for i in "${!sources[@]}"; do
    local s=${sources[$i]} v=${versions[$i]}
    if [ ! -f "$work/$s.unpacked" ]; then
      dpkg-source -x "$srcdir/${s}_${v#*:}.dsc" "$work/$s-$v" >/dev/null
      touch "$work/$s.unpacked"
    fi
  done
  dir() { find "$work" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1; }

  if [ ! -f "$work/openssl.done" ]; then
    echo "== OpenSSL ${versions[0]} =="
    local t0=$SECONDS
    (
      cd "$(dir openssl)"
      export SOURCE_DATE_EPOCH
      SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -STimestamp)
      # The default (not our prefix) installation directories: the library
      # looks there for its configuration file, and on Windows those are
      # writable by administrators only.
      # Its sources are compiled by relative path, and it records its flags
      # in the library ("compiler: ..."): no build path among them.
      ./Configure mingw64 no-shared no-tests no-engine no-legacy no-module \
        CC="$cc" AR="$triple-ar" RANLIB="$triple-ranlib" RC="$triple-windres" \
        CFLAGS="-O2" >/dev/null
      nice -n 15 make -s -j"$jobs" build_libs >/dev/null
      cp libcrypto.a libssl.a "$stage/lib/"
      mkdir -p "$stage/include/openssl"
      cp include/openssl/*.h "$stage/include/openssl/"
    )
    local ver=${versions[0]%%-*}
    cat >"$stage/lib/pkgconfig/libcrypto.pc" <<PC
prefix=\${pcfiledir}/../..
Name: libcrypto
Version: $ver
Description: OpenSSL cryptography library (static)
Libs: -L\${prefix}/lib -lcrypto -lws2_32 -lgdi32 -lcrypt32 -luser32 -ladvapi32
Cflags: -I\${prefix}/include
PC
    cat >"$stage/lib/pkgconfig/libssl.pc" <<PC
prefix=\${pcfiledir}/../..
Name: libssl
Version: $ver
Description: OpenSSL TLS library (static)
Requires: libcrypto
Libs: -L\${prefix}/lib -lssl
Cflags: -I\${prefix}/include
PC
    cat >"$stage/lib/pkgconfig/openssl.pc" <<PC
Name: OpenSSL
Version: $ver
Description: OpenSSL (static)
Requires: libssl libcrypto
PC
    touch "$work/openssl.done"
    echo "OpenSSL built in $((SECONDS - t0)) s"
  fi

  if [ ! -f "$work/curl.done" ]; then
    echo "== curl ${versions[1]} =="
    local t0=$SECONDS
    (
      cd "$(dir curl)"
      # TLS through the same OpenSSL as the rest of the programs; the
      # system's trusted roots come from the Windows certificate store
      # (CURLSSLOPT_NATIVE_CA), a PEM file through CURLOPT_CAINFO. Only
      # HTTP(S) is needed.
      PKG_CONFIG_LIBDIR="$stage/lib/pkgconfig" PKG_CONFIG_PATH="" \
      ./configure -q --host=$triple CC="$cc" CFLAGS="$cflags" \
        CPPFLAGS="-I$stage/include" LDFLAGS="-L$stage/lib" \
        LIBS="-lws2_32 -lgdi32 -lcrypt32 -luser32 -ladvapi32" \
        --prefix="$prefix" --disable-shared --enable-static \
        --with-openssl="$stage" --without-ca-bundle --without-ca-path \
        --without-zlib --without-brotli --without-zstd --without-libpsl --without-libidn2 \
        --without-nghttp2 --without-libssh2 --without-librtmp --without-winidn \
        --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet \
        --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
        --disable-gopher --disable-mqtt --disable-ftp --disable-file --disable-manual \
        --disable-ntlm --disable-docs >/dev/null
      nice -n 15 make -s -j"$jobs" -C lib >/dev/null
      cp lib/.libs/libcurl.a "$stage/lib/"
      mkdir -p "$stage/include/curl"
      cp include/curl/*.h "$stage/include/curl/"
    )
    cat >"$stage/lib/pkgconfig/libcurl.pc" <<PC
prefix=\${pcfiledir}/../..
Name: libcurl
Version: ${versions[1]%%-*}
Description: curl's transfer library (static, OpenSSL)
Requires: libssl libcrypto
Libs: -L\${prefix}/lib -lcurl -lws2_32 -lcrypt32 -lbcrypt -ladvapi32
Cflags: -I\${prefix}/include -DCURL_STATICLIB
PC
    touch "$work/curl.done"
    echo "curl built in $((SECONDS - t0)) s"
  fi

  if [ ! -f "$work/utf8proc.done" ]; then
    echo "== utf8proc ${versions[2]} =="
    (
      cd "$(dir utf8proc)"
      $cc $cflags -DUTF8PROC_STATIC -c utf8proc.c -o utf8proc.o
      rm -f "$stage/lib/libutf8proc.a"
      $triple-ar rcsD "$stage/lib/libutf8proc.a" utf8proc.o
      cp utf8proc.h "$stage/include/"
    )
    cat >"$stage/lib/pkgconfig/libutf8proc.pc" <<PC
prefix=\${pcfiledir}/../..
Name: libutf8proc
Version: ${versions[2]%%-*}
Description: UTF-8 processing (static)
Libs: -L\${prefix}/lib -lutf8proc
Cflags: -I\${prefix}/include -DUTF8PROC_STATIC
PC
    touch "$work/utf8proc.done"
  fi

  # fmt and nlohmann/json through their own CMake installs, so that
  # find_package finds them as on Linux; json is headers only, fmt a small
  # static library.
  local tool=$root/cmake/mingw-w64-x86_64.cmake
  if [ ! -f "$work/fmt.done" ]; then
    echo "== fmt ${versions[3]} =="
    cmake -S "$(dir fmtlib)" -B "$work/fmt-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$tool" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG -ffile-prefix-map=$work=." \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DFMT_TEST=OFF -DFMT_DOC=OFF -DBUILD_SHARED_LIBS=OFF >/dev/null
    nice -n 15 cmake --build "$work/fmt-build" -j "$jobs" >/dev/null
    DESTDIR=$work/fmt-dest cmake --install "$work/fmt-build" >/dev/null
    cp -r "$work/fmt-dest/$prefix/." "$stage/"
    touch "$work/fmt.done"
  fi
  if [ ! -f "$work/json.done" ]; then
    echo "== nlohmann/json ${versions[4]} =="
    cmake -S "$(dir nlohmann-json3)" -B "$work/json-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$tool" \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DJSON_BuildTests=OFF -DJSON_Install=ON >/dev/null
    DESTDIR=$work/json-dest cmake --install "$work/json-build" >/dev/null
    cp -r "$work/json-dest/$prefix/." "$stage/"
    touch "$work/json.done"
  fi

  printf '%s\n' "${sources[@]}" "${versions[@]}" >"$stage/VERSIONS"
  mv "$stage" "$prefix"
  rm -rf "$work"
}
# --- recipe end

# SEALWICK_DEPS_PREFIX names a prefix built before (by another checkout, or
# by an older recipe) to take as it is.
if [ -n "${SEALWICK_DEPS_PREFIX:-}" ] && [ -f "$SEALWICK_DEPS_PREFIX/VERSIONS" ]; then
  prefix=$(cd "$SEALWICK_DEPS_PREFIX" && pwd)
  echo "dependencies: taking $prefix as given"
elif [ -f "$prefix/VERSIONS" ]; then
  echo "dependencies: reusing $prefix"
else
  echo "dependencies: building ${sources[*]} (${versions[*]}) into $prefix"
  t0=$SECONDS
  build_deps
  echo "dependencies built in $((SECONDS - t0)) s"
fi

# --- 4. the programs ---------------------------------------------------------
t0=$SECONDS
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  "${launcher[@]}" \
  -DSEALWICK_DEPS_PREFIX="$prefix" -DSEALWICK_WINEPREFIX="${WINEPREFIX:-$depsDir/wineprefix}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DSEALWICK_WERROR=ON \
  -DSEALWICK_TESTS=OFF -DSEALWICK_BENCH=OFF -DSEALWICK_TOOLS=OFF "$@" >/dev/null
nice -n 15 cmake --build "$build" -j "$jobs"
echo "programs built in $((SECONDS - t0)) s: $(cd "$build" && ls ./*.exe | tr '\n' ' ')"
