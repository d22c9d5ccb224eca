#!/bin/sh
# The manual page renders clean: no warning from groff (every warning on, and
# the man macros' style checks) or from mandoc's lint where mandoc is
# installed, and no words glued together by an alternating-font macro
# (".BR \-\-port ), a trace file" renders "--port),atracefile").
# Usage: man-page-lint.sh PAGE
set -eu
page=$1
status=0
if ! command -v groff >/dev/null; then
  echo "groff not installed: the page is not rendered (scripts/setup --test installs it)"
  exit 77
fi

said=$(groff -man -Tutf8 -ww -z -rCHECKSTYLE=3 "$page" 2>&1) || { status=1; }
if [ -n "$said" ]; then echo "groff: $said"; status=1; fi

if command -v mandoc >/dev/null; then
  said=$(mandoc -Tlint -W warning "$page" 2>&1) || status=1
  if [ -n "$said" ]; then echo "$said"; status=1; fi
else
  echo "mandoc not installed: its lint not run (scripts/setup --test installs it)"
fi

# .BR a b c alternates the fonts with no space between the arguments: two
# neighbours that meet letter to letter or digit to digit run together.
glued=$(awk '
  /^\.(BR|RB|BI|IB|IR|RI)[ \t]/ {
    line = $0; sub(/^\.[A-Z]+[ \t]+/, "", line)
    n = 0
    while (length(line) > 0) {
      if (substr(line, 1, 1) == "\"") {
        end = index(substr(line, 2), "\"")
        if (end == 0) end = length(line)
        arg[++n] = substr(line, 2, end - 1); line = substr(line, end + 2)
      } else {
        end = match(line, /[ \t]/)
        if (end == 0) { arg[++n] = line; line = "" }
        else { arg[++n] = substr(line, 1, end - 1); line = substr(line, end) }
      }
      sub(/^[ \t]+/, "", line)
    }
    for (i = 1; i < n; i++)
      if (arg[i] ~ /[A-Za-z0-9]$/ && arg[i + 1] ~ /^[A-Za-z0-9]/) {
        printf "%s:%d: \"%s\" and \"%s\" run together: %s\n", FILENAME, FNR, arg[i], arg[i + 1], $0
        break
      }
  }' "$page")
if [ -n "$glued" ]; then echo "$glued"; status=1; fi
exit $status
