# SPDX-License-Identifier: Apache-2.0
# Sourced by the scripts that need a test network: startTestnet <tool> <dir>
# makes a world in <dir>/w, serves it in the background (its pid in
# $server, its log in <dir>/serve.log) and returns once it listens; 1 when it
# could not. The caller stops it with kill -TERM "$server".
startTestnet() {
  local tool=$1 dir=$2
  "$tool" init "$dir/w" >/dev/null || return 1
  "$tool" serve "$dir/w" >"$dir/serve.log" 2>&1 &
  server=$!
  for _ in $(seq 200); do
    grep -q '^Stop with' "$dir/serve.log" && return 0
    kill -0 "$server" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
