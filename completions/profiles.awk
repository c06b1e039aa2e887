# SPDX-License-Identifier: Apache-2.0
# The profile names of a config.json: the member names of its top-level
# "profiles" object, one a line. A small JSON scanner (strings, nesting), so
# the completions need nothing beyond awk. Written without backslashes or
# single quotes: the completion scripts embed it in single quotes.
{ text = text $0 " " }
END {
  bs = sprintf("%c", 92); q = sprintf("%c", 34); tab = sprintf("%c", 9)
  n = length(text); depth = 0; inside = 0
  for (i = 1; i <= n; i++) {
    c = substr(text, i, 1)
    if (c == q) {
      s = ""
      for (i++; i <= n; i++) {
        c = substr(text, i, 1)
        if (c == bs) { s = s substr(text, i, 2); i++; continue }
        if (c == q) break
        s = s c
      }
      j = i + 1
      while (substr(text, j, 1) == " " || substr(text, j, 1) == tab) j++
      if (substr(text, j, 1) != ":") continue
      if (inside && depth == 2) print s
      if (depth == 1 && tolower(s) == "profiles") {
        k = j + 1
        while (substr(text, k, 1) == " " || substr(text, k, 1) == tab) k++
        if (substr(text, k, 1) == "{") inside = 1
      }
      continue
    }
    if (c == "{" || c == "[") depth++
    if (c == "}" || c == "]") {
      depth--
      if (depth == 1) inside = 0
    }
  }
}
