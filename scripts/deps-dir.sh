# SPDX-License-Identifier: Apache-2.0
# Sourced by the Windows scripts: where the Windows dependencies, their Debian
# sources and the wine prefix are kept. Outside the checkout, so that a fresh
# clone (CI's, a second worktree) reuses what an earlier run built; the
# prefixes are named by a hash of what went into them, so clones never mix.
# SEALWICK_DEPS_DIR chooses another place.
depsDir=${SEALWICK_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/sealwick}
