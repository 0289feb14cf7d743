#!/usr/bin/env bash
# The house rules that a grep can check, over a source tree (the repository
# by default):
#  1. Family code (src/ft2/velmar, src/ft2_families) reaches the process-wide
#     hub, disk and fixture objects only through the links of src/ft2/engine:
#     no g_pHubLib, g_pCrLib or g_pComPort. Files still waiting for that are
#     named one a line in the allow-list (scripts/house_rules.allow, or
#     --allow FILE); their uses are reported, and fail only when the file is
#     not on the list.
#  2. Row tables in *_tables.cpp use designated initialisers: a brace-list
#     that is an element of another brace-list names its fields (.name = ...).
# Comments, strings and character literals are not code. Every breach is
# printed as path:line: what; the exit code is 1 when any fails.
#   house_rules.sh [--allow FILE] [ROOT]
set -euo pipefail

allow=""
root=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --allow) allow="$2"; shift 2 ;;
    *) root="$1"; shift ;;
  esac
done
root="${root:-$(cd "$(dirname "$0")/.." && pwd)}"
allow="${allow:-$root/scripts/house_rules.allow}"
[[ -f "$allow" ]] || allow=/dev/null
cd "$root"

family=()
for dir in src/ft2/velmar src/ft2_families; do
  [[ -d "$dir" ]] && while IFS= read -r f; do family+=("$f"); done < <(find "$dir" -name '*.cpp' -o -name '*.h' | sort)
done
tables=()
[[ -d src ]] && while IFS= read -r f; do tables+=("$f"); done < <(find src -name '*_tables.cpp' | sort)

# Every file once; the lists say which rules apply to it.
awk -v allow_file="$allow" -v family_list="$(printf '%s\n' "${family[@]}")" \
    -v table_list="$(printf '%s\n' "${tables[@]}")" '
  BEGIN {
    while ((getline entry < allow_file) > 0) {
      sub(/#.*/, "", entry); gsub(/[ \t\r]/, "", entry)
      if (entry != "") allowed[entry] = 1
    }
    n = split(family_list, list, "\n"); for (k = 1; k <= n; k++) if (list[k] != "") is_family[list[k]] = 1
    n = split(table_list, list, "\n"); for (k = 1; k <= n; k++) if (list[k] != "") is_table[list[k]] = 1
  }
  function strip(text,    out, i, n, c, d, state) {
    out = ""; n = length(text); state = 0
    for (i = 1; i <= n; i++) {
      c = substr(text, i, 1); d = substr(text, i, 2)
      if (state == 0) {
        if (d == "//") { state = 1; out = out " "; continue }
        if (d == "/*") { state = 2; out = out "  "; i++; continue }
        if (c == "\"") { state = 3; out = out c; continue }
        if (c == "\047") { state = 4; out = out c; continue }
        out = out c
      } else if (state == 1) {
        if (c == "\n") { state = 0; out = out c } else out = out " "
      } else if (state == 2) {
        if (d == "*/") { state = 0; out = out "  "; i++ } else out = out (c == "\n" ? c : " ")
      } else {
        if (c == "\\") { out = out "  "; i++; continue }
        if ((state == 3 && c == "\"") || (state == 4 && c == "\047")) { state = 0; out = out c; continue }
        out = out (c == "\n" ? c : " ")
      }
    }
    return out
  }
  function check_globals(path, code,    lines, n, k, line, name) {
    n = split(code, lines, "\n")
    for (k = 1; k <= n; k++) {
      line = lines[k]
      while (match(line, /(^|[^A-Za-z0-9_])(g_pHubLib|g_pCrLib|g_pComPort)([^A-Za-z0-9_]|$)/)) {
        name = substr(line, RSTART, RLENGTH)
        gsub(/[^A-Za-z0-9_]/, "", name)
        if (path in allowed) {
          print path ":" k ": " name " outside the links (allowed for now)"
        } else {
          print path ":" k ": " name " outside the links"
          failed = 1
        }
        line = substr(line, RSTART + RLENGTH - 1)
      }
    }
  }
  function check_table(path, code,    n, i, c, last, j, next_c, line) {
    n = length(code); last = ""; line = 1
    for (i = 1; i <= n; i++) {
      c = substr(code, i, 1)
      if (c == "\n") line++
      if (c == "{" && (last == "{" || last == ",")) {
        next_c = ""
        for (j = i + 1; j <= n; j++) {
          next_c = substr(code, j, 1)
          if (next_c !~ /[ \t\r\n]/) break
        }
        if (next_c != "." && next_c != "}") {
          print path ":" line ": a row without designated initialisers"
          failed = 1
        }
      }
      if (c !~ /[ \t\r\n]/) last = c
    }
  }
  function flush(    code) {
    if (current == "") return
    code = strip(text)
    if (current in is_family) check_globals(current, code)
    if (current in is_table) check_table(current, code)
    current = ""; text = ""
  }
  FILENAME != current { flush(); current = FILENAME; text = "" }
  { text = text $0 "\n" }
  END { flush(); exit failed }
' $(printf '%s\n' "${family[@]}" "${tables[@]}" | sort -u) /dev/null
