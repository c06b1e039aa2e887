#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every check of the project, in one command:
#   - the include check: each #include follows layers.txt;
#   - the environment check: no library package reads the environment, and
#     none but the encryptor touches the console streams;
#   - the format check: clang-format on every C++ file;
#   - a normal optimised build and all its tests (the man pages checked with
#     man's warnings on, the bash completion loaded and exercised);
#   - the Debian package of that build (cpack -G DEB), installed with apt in
#     a fresh Debian 12 root (debootstrap; made once, then kept in
#     build/package-root/), its programs run there, then removed again; the
#     step says "skipped" with the reason where no root can be made;
#   - the Windows build (scripts/test-windows.sh; see below for when): the
#     programs and the unit tests cross-built with mingw-w64 (the dependencies built once from
#     Debian's source packages, then reused), the tests run under wine, the
#     .exe files checked end to end against this build, and the main job run
#     with them;
#   - a build under AddressSanitizer and UndefinedBehaviorSanitizer, all tests;
#   - a build under ThreadSanitizer of the threaded areas (HTTP, the snapshot
#     cache, DID resolution, timestamping, the signer, file I/O, the TUI
#     toolkit and the signing runs);
#   - every fuzz target of fuzz/ for 10 seconds.
# Builds treat warnings as errors. A failing step does not stop the others:
# the run always ends with one summary line per step ("<build>: N passed,
# N failed, N skipped (T s)" for the builds), then the tests of every build
# added up, and exits non-zero when any step failed.
#
#   bash scripts/test.sh           everything above: the README's test command
#   bash scripts/test.sh --quick   for daily work: the checks and the normal
#                                  build with all its tests; no package, no
#                                  Windows, no sanitizers, no fuzzing
#
# The builds go through ccache when it is there (scripts/install-deps.sh
# installs it), its cache outside the checkout and its paths taken relative
# to the checkout, so a fresh clone elsewhere reuses earlier compiles.
set -uo pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *)
    echo "usage: bash scripts/test.sh [--quick]" >&2
    exit 2
    ;;
esac

bash scripts/install-deps.sh || exit 1

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  CCACHE_BASEDIR=$(pwd)
  # The sanitizer and fuzz builds carry line tables, and ccache would then
  # hash the build directory's absolute path: every fresh clone would miss.
  CCACHE_NOHASHDIR=1
  export CCACHE_BASEDIR CCACHE_NOHASHDIR
fi

jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
summary=()
failed=0
allPassed=0 allFailed=0 allSkipped=0
# step <start seconds>: the time since, for the summary lines.
took() { echo "$((SECONDS - $1)) s"; }

echo "== include check =="
if bash scripts/check-includes.sh; then
  summary+=("includes: ok")
else
  summary+=("includes: FAILED")
  failed=1
fi

echo "== environment check =="
if bash scripts/check-environment.sh; then
  summary+=("environment: ok")
else
  summary+=("environment: FAILED")
  failed=1
fi

# Every C++ file of the tree, tracked or new: the tree is kept formatted as a
# whole, so the check needs no base commit and reads the same in any clone.
# Without git (a minimal system, an unpacked archive) the tree is walked
# instead, leaving out what git would ignore: the build directories.
echo "== format check =="
listSources() {
  if command -v git >/dev/null 2>&1 && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h'
  else
    find . \( -path './build*' -o -path './.git' -o -path './.cache' -o -path './.deps' \) -prune -o \
      -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | LC_ALL=C sort
  fi
}
mapfile -t sources < <(listSources | while IFS= read -r f; do [ -f "$f" ] && echo "$f"; done)
if [ ${#sources[@]} -eq 0 ]; then
  summary+=("format: FAILED (no C++ file found)")
  failed=1
elif clang-format --dry-run -Werror "${sources[@]}"; then
  summary+=("format: ok (${#sources[@]} files)")
else
  summary+=("format: FAILED (clang-format -i the files above)")
  failed=1
fi

# build <name> <dir> <targets, or "all"> <ctest arguments...> -- <cmake arguments...>
build() {
  local name=$1 dir=$2 targets=$3
  shift 3
  local ctestArgs=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    ctestArgs+=("$1")
    shift
  done
  shift
  echo "== $name build =="
  local t0=$SECONDS
  if ! cmake -S . -B "$dir" -G Ninja -DSEALWICK_WERROR=ON "${launcher[@]}" "$@" >/dev/null ||
     ! cmake --build "$dir" -j "$jobs" --target $targets; then
    summary+=("$name: build FAILED ($(took "$t0"))")
    allFailed=$((allFailed + 1))
    failed=1
    return
  fi
  # One more test than cores: many of them wait on loopback servers.
  (cd "$dir" && ctest --output-on-failure -j "$((jobs + 1))" "${ctestArgs[@]}") 2>&1 </dev/null |
    tee "$logs/$name.log"
  local rc=${PIPESTATUS[0]}
  local log="$logs/$name.log" total nfailed skipped
  total=$(sed -n 's/.*tests failed out of \([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
  nfailed=$(sed -n 's/.* \([0-9][0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
  skipped=$(grep -c '(Skipped)' "$log" || true)
  total=${total:-0}
  nfailed=${nfailed:-0}
  summary+=("$name: $((total - nfailed - skipped)) passed, $nfailed failed, $skipped skipped ($(took "$t0"))")
  allPassed=$((allPassed + total - nfailed - skipped))
  allFailed=$((allFailed + nfailed))
  allSkipped=$((allSkipped + skipped))
  [ "$total" -eq 0 ] && allFailed=$((allFailed + 1))
  if [ "$rc" -ne 0 ] || [ "$nfailed" -ne 0 ] || [ "$total" -eq 0 ]; then failed=1; fi
}

# No debug information where no debugger looks: it is a third of the
# compile time of the optimised builds. The sanitizer builds keep line tables
# (-g1) for their reports, which is all a report needs. The tests themselves
# are compiled with -O1 (a little less compile time); the programs and the
# library they test keep -O2.
build normal build all --timeout 1200 -- -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DSEALWICK_TEST_CXX_FLAGS=-O1

finish() {
  echo
  printf '%s\n' "${summary[@]}"
  # The builds' test cases and the Windows step's checks, added up.
  echo "all: $allPassed passed, $allFailed failed, $allSkipped skipped"
  exit "$failed"
}
if [ "$quick" = 1 ]; then
  summary+=("quick: the package, Windows, sanitizer and fuzz steps left out")
  finish
fi

# stepLine <name> <log> <start seconds>: the step's own last line, timed.
stepLine() {
  local line
  line=$(tail -n 1 "$2")
  [ -n "$line" ] || line="$1: FAILED (no output)"
  summary+=("$line ($(took "$3"))")
}

echo "== package: cpack -G DEB, installed in a fresh Debian 12 root =="
t0=$SECONDS
bash scripts/test-package.sh build 2>&1 </dev/null | tee "$logs/package.log"
if [ "${PIPESTATUS[0]}" -ne 0 ]; then failed=1; fi
stepLine package "$logs/package.log" "$t0"

# The Windows step installs the cross toolchain and wine, builds the
# dependencies from Debian's source packages once (kept outside the checkout, scripts/deps-dir.sh, and reused
# by later runs), then the programs and tests. It needs root (or sudo) for
# the packages the first time; without either, and with no prefix built
# before, it is left out and says why. SEALWICK_WINDOWS=0 leaves it out,
# SEALWICK_WINDOWS=1 runs it whatever.
echo "== windows: cross-built for Windows x86-64, tested under wine =="
windows=${SEALWICK_WINDOWS:-auto}
if [ "$windows" = auto ]; then
  windows=0
  if [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null || compgen -G "${SEALWICK_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/sealwick}/windows-*/VERSIONS" >/dev/null; then
    windows=1
  fi
fi
if [ "$windows" = 1 ]; then
  t0=$SECONDS
  bash scripts/test-windows.sh build build-windows 2>&1 </dev/null | tee "$logs/windows.log"
  if [ "${PIPESTATUS[0]}" -ne 0 ]; then failed=1; fi
  stepLine windows "$logs/windows.log" "$t0"
  if [[ $(tail -n 1 "$logs/windows.log") =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed,\ ([0-9]+)\ skipped ]]; then
    allPassed=$((allPassed + BASH_REMATCH[1]))
    allFailed=$((allFailed + BASH_REMATCH[2]))
    allSkipped=$((allSkipped + BASH_REMATCH[3]))
  else
    allFailed=$((allFailed + 1))
  fi
elif [ "${SEALWICK_WINDOWS:-auto}" = 0 ]; then
  summary+=("windows: skipped (SEALWICK_WINDOWS=0)")
else
  summary+=("windows: skipped (installing the cross toolchain and wine needs root or sudo)")
fi

# The signed release: the package (and the Windows zip when that step built
# it) signed with a test network's release identity, each artifact verified
# pinned to it and refused with a byte flipped.
echo "== release: scripts/release.sh signed by a test network, checked as a user checks it =="
t0=$SECONDS
bash scripts/test-release.sh build build-windows 2>&1 </dev/null | tee "$logs/release.log"
if [ "${PIPESTATUS[0]}" -ne 0 ]; then failed=1; fi
stepLine release "$logs/release.log" "$t0"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The test files themselves are built without UBSan (a third of their
# compile time): every line of the library, the programs and the fixtures
# they exercise keeps both sanitizers, the tests keep ASan.
build asan build-asan all --timeout 1800 -- \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DSEALWICK_SANITIZE=ON -DSEALWICK_BENCH=OFF \
  -DSEALWICK_TEST_CXX_FLAGS=-fno-sanitize=undefined

# Programs the tests run as `nobody` read the suppressions too: a copy where
# that user may read it, since the checkout may lie in a private home.
tsanSupp=$(mktemp "${TMPDIR:-/tmp}/sealwick-tsan.XXXXXX")
trap 'rm -rf "$logs" "$tsanSupp"' EXIT
cp tests/tsan.supp "$tsanSupp" && chmod 0644 "$tsanSupp"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$tsanSupp
# The threaded areas: HTTP, the snapshot cache, the latch and semaphore, DID
# resolution, timestamps, the signer, file I/O (the write-behind and group
# commits), the TUI toolkit (its background commands), the encryptor (its
# write-behind seal), the encryption screen (its workers, and the program
# under tmux), and of the end-to-end tests those of the signing and the
# encrypting program (the key tool's and the recipient programs', labelled
# "e2e-recipient", are left out, and so is building them; the screen's run
# against a test network needs the development tool).
threaded="http cache sync didcore timestamp signer fileio tui encryptor encryptscreen e2e"
tsanTargets="$(printf 'test_%s ' $threaded) sealwick-sign-dir sealwick-encrypt sealwick-testnet"
build tsan build-tsan "$tsanTargets" --timeout 1800 \
  -L "^(${threaded// /|})\$" -LE '^e2e-recipient$' -- \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DSEALWICK_TSAN=ON -DSEALWICK_BENCH=OFF

echo "== fuzz smoke run: every target of fuzz/ for 10 seconds =="
t0=$SECONDS
if FUZZ_JOBS=$jobs bash tools/fuzz.sh 10 | tee "$logs/fuzz.log"; then
  stepLine fuzz "$logs/fuzz.log" "$t0"
else
  summary+=("fuzz: FAILED ($(tail -n 1 "$logs/fuzz.log")) ($(took "$t0"))")
  failed=1
fi

finish
