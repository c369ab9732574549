# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that build a library from Debian's source for MinGW.
# deb_src_list FILE: the machine's binary apt sources (one-line entries and
# deb822 files alike) written to FILE as deb-src lines, for a private apt
# configuration; the machine's own sources are never changed.
deb_src_list() {
  local list=$1 f
  : >"$list"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f" >>"$list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
         { uris = ""; suites = ""; comps = ""; signed = ""
           for (i = 1; i <= NF; i++) {
             split($i, kv, ":[[:space:]]*")
             key = kv[1]; value = substr($i, length(key) + 2); sub(/^[[:space:]]+/, "", value)
             if (key == "URIs") uris = value
             else if (key == "Suites") suites = value
             else if (key == "Components") comps = value
             else if (key == "Signed-By") signed = value
           }
           if (uris == "") next
           n = split(uris, u, " "); m = split(suites, s, " ")
           for (a = 1; a <= n; a++) for (b = 1; b <= m; b++)
             print "deb-src" (signed != "" ? " [signed-by=" signed "]" : "") " " u[a] " " s[b] " " comps }' \
      "$f" >>"$list"
  done
}
