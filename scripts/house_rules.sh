#!/usr/bin/env bash
# The house rules that a scan of the sources can check, over a source tree
# (the repository by default). Each rule has a name, which the allow-list and
# the breaches use:
#  links     Family and engine code (src/ft2_families, src/ft2/engine) reaches
#            the process-wide hub, disk, fixture and hub-list objects only
#            through the links (src/ft2/engine/links.*): no g_pHubLib,
#            g_pCrLib, g_pComPort or g_pDevFind.
#  settings  The same code reads the settings through an accessor: GetUserIni
#            only in a function whose name ends in Setting or Settings, so
#            that a test or an engine can give a flow settings of its own.
#  rows      Row tables use designated initialisers: in a family file
#            (src/ft2_families) or any *_tables.cpp, a brace-list that is an
#            element of another brace-list names its fields (.name = ...).
#  length    No function under src is longer than 80 lines, from its opening
#            brace to its closing one.
#  nesting   No function under src nests its blocks (braces of if, for,
#            while, switch, case, try, lambdas) more than 4 deep.
# The allow-list (scripts/house_rules.allow, or --allow FILE) names the
# exceptions of today, one a line: "<rule> <path>" for every breach of the
# rule in that file, or "<rule> <path> <function>" for one function (as the
# breach names it); a line that is only a path means "links <path>". An
# allowed breach is reported and passes; an entry that matches no breach is
# reported as stale and passes too, so that the list is seen to shrink.
# Comments, strings, character literals and preprocessor lines are not code.
# Every breach is printed as path:line: what, in path and line order; the exit
# code is 1 when any fails.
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

sources=()
[[ -d src ]] && while IFS= read -r f; do sources+=("$f"); done < <(find src -name '*.cpp' -o -name '*.h' | LC_ALL=C sort)
[[ ${#sources[@]} -gt 0 ]] || exit 0

# Which rules apply to a file is decided by its path, in the program.
program=$(cat <<'AWK'
  BEGIN {
    max_lines = 80; max_depth = 4
    entries = 0
    while ((getline entry < allow_file) > 0) {
      ++entry_line
      sub(/#.*/, "", entry); gsub(/\r/, "", entry)
      n = split(entry, field, /[ \t]+/)
      k = 0
      for (i = 1; i <= n; i++) if (field[i] != "") part[++k] = field[i]
      if (k == 0) continue
      if (k == 1) { part[2] = part[1]; part[1] = "links"; k = 2 }
      key = part[1] SUBSEP part[2] SUBSEP (k >= 3 ? part[3] : "")
      ++entries
      entry_key[entries] = key
      entry_text[entries] = part[1] " " part[2] (k >= 3 ? " " part[3] : "")
      entry_at[entries] = entry_line
      allowed[key] = entries
    }
  }
  function report(rule, path, line, what, func,    key) {
    key = rule SUBSEP path SUBSEP func
    if (!(key in allowed)) key = rule SUBSEP path SUBSEP ""
    if (key in allowed) {
      print path ":" line ": " what " (allowed for now)"
      used[allowed[key]] = 1
    } else {
      print path ":" line ": " what
      failed = 1
    }
  }
  function accessor(name) { return name ~ /Settings?$/ }

  # ---- one file: the state of the scan ----
  function begin_file(path) {
    file = path; line = 0; lex = 0; continued = 0
    family = path ~ /^src\/ft2_families\// || (path ~ /^src\/ft2\/engine\// && path !~ /^src\/ft2\/engine\/links\.(h|cpp)$/)
    tables = path ~ /^src\/ft2_families\// || path ~ /_tables\.cpp$/
    row_reported = 0
    depth = 0; stmt = ""; recent = ""; prev = ""; word = ""; last_word = ""
    in_func = 0; func_name = ""; func_line = 0; func_top = 0; blocks = 0; deepest = 0
    row_pending = 0
  }
  # An identifier ends: the names the rules look for.
  function end_word() {
    if (word == "") return
    if (family) {
      if (word ~ /^(g_pHubLib|g_pCrLib|g_pComPort|g_pDevFind)$/) report("links", file, line, word " outside the links", "")
      else if (word == "GetUserIni" && !(in_func && accessor(func_name))) {
        report("settings", file, line, "GetUserIni outside a settings accessor" (in_func ? " (in " func_name ")" : ""), in_func ? func_name : "")
      }
    }
    last_word = word
    word = ""
  }
  # The name of the function whose head is the statement s: the name before
  # the first parenthesis outside template brackets, under the classes it is
  # written in.
  function function_name(s,    i, n, c, angle, head, name, k) {
    n = length(s); angle = 0
    for (i = 1; i <= n; i++) {
      c = substr(s, i, 1)
      if (c == "<") angle++
      else if (c == ">" && angle > 0 && substr(s, i - 1, 1) != "-") angle--
      else if (c == "(" && angle == 0) break
    }
    head = substr(s, 1, i - 1)
    sub(/[ \t]+$/, "", head)
    if (match(head, /operator[^A-Za-z0-9_ \t]*$/)) name = substr(head, RSTART)
    else if (match(head, /[A-Za-z_~][A-Za-z0-9_:~]*$/)) name = substr(head, RSTART, RLENGTH)
    else name = "?"
    if (name !~ /::/) {
      for (k = depth; k >= 1; k--) if (kind[k] == "N" && scope_name[k] != "") name = scope_name[k] "::" name
    }
    return name
  }
  # The class a scope opened by the statement s is (the last class, struct
  # or union it names); empty for a namespace, an enum or an extern block.
  function class_name(s,    name, rest) {
    name = ""; rest = s
    while (match(rest, /(^|[^A-Za-z0-9_])(class|struct|union)[ \t]+[A-Za-z_][A-Za-z0-9_]*/)) {
      name = substr(rest, RSTART, RLENGTH)
      rest = substr(rest, RSTART + RLENGTH)
    }
    sub(/^.*(class|struct|union)[ \t]+/, "", name)
    return s ~ /(^|[^A-Za-z0-9_])enum([^A-Za-z0-9_]|$)/ ? "" : name
  }
  # Whether a brace after the code so far opens a lambda's body: after its
  # parameters, its captures, mutable, noexcept or a trailing return type.
  function lambda_body() {
    return prev == ")" || prev == "]" || (prev ~ /[A-Za-z0-9_]/ && last_word ~ /^(mutable|noexcept)$/) ||
           recent ~ /\)[ \t]*(mutable[ \t]*)?->[ \t]*[A-Za-z_][A-Za-z0-9_:<>,*& \t]*$/
  }
  # A brace opens one of: N a namespace, class or other scope of
  # declarations; F a function's body (or a lambda's outside any function);
  # B a block inside a function; I a brace-list.
  function open_brace(    top, what) {
    top = depth > 0 ? kind[depth] : ""
    if (top == "P" || top == "K" || top == "I") {
      what = lambda_body() ? (in_func ? "B" : "F") : "I"
    } else if (in_func) {
      what = prev ~ /^[)\];{}:]$/ || (prev ~ /[A-Za-z0-9_]/ && last_word ~ /^(else|do|try)$/) || lambda_body() ? "B" : "I"
    } else if (stmt ~ /\)[ \t]*((const|override|final|noexcept|mutable|volatile|&|&&)[ \t]*)*$/ ||
               stmt ~ /\)[^;{}]*->[^;{}]*$/ || (prev == "}" && stmt ~ /\)[ \t]*((const|noexcept)[ \t]*)*:[^:]/)) {
      what = "F"
    } else if (stmt !~ /=[ \t]*$/ && stmt ~ /(^|[^A-Za-z0-9_])(namespace|class|struct|union|enum|extern)([^A-Za-z0-9_]|$)/) {
      what = "N"
    } else {
      what = "I"
    }
    if (tables && what == "I" && top == "I" && (prev == "{" || prev == ",")) { row_pending = 1; row_line = line }
    kind[++depth] = what
    scope_name[depth] = what == "N" ? class_name(stmt) : ""
    if (what == "N") {
      stmt = ""
    } else if (what == "F") {
      in_func = 1; func_line = line; blocks = 0; deepest = 0
      func_name = top == "" || top == "N" ? function_name(stmt) : "lambda"
      stmt = ""
    } else if (what == "B") {
      if (++blocks > deepest) deepest = blocks
    } else if (!in_func) {
      stmt = stmt "{"
    }
  }
  function close_brace(    what) {
    while (depth > 0 && (kind[depth] == "P" || kind[depth] == "K")) depth--
    if (depth == 0) return
    what = kind[depth--]
    if (what == "B") blocks--
    else if (what == "F") {
      if (line - func_line + 1 > max_lines) {
        report("length", file, func_line, func_name " is " (line - func_line + 1) " lines long (over " max_lines ")", func_name)
      }
      if (deepest > max_depth) {
        report("nesting", file, func_line, func_name " nests its blocks " deepest " deep (over " max_depth ")", func_name)
      }
      in_func = 0; stmt = ""
    } else if (what == "N") stmt = ""
    else if (!in_func) stmt = stmt "}"
  }
  # One character of code.
  function code(c) {
    if (c ~ /[A-Za-z0-9_]/) { word = word c }
    else end_word()
    if (c ~ /[ \t]/) {
      if (!in_func) stmt = stmt c
      return
    }
    # A row names its first field, is empty, or only wraps rows (the
    # inner braces of a std::array); one report a line.
    if (row_pending) {
      if (c != "." && c != "}" && c != "{" && row_line != row_reported) {
        report("rows", file, row_line, "a row without designated initialisers", "")
        row_reported = row_line
      }
      row_pending = 0
    }
    if (c == "{") { open_brace(); prev = c; recent = ""; return }
    if (c == "}") { close_brace(); prev = c; recent = ""; return }
    if (c == "(") kind[++depth] = "P"
    else if (c == "[") kind[++depth] = "K"
    else if ((c == ")" && kind[depth] == "P") || (c == "]" && kind[depth] == "K")) depth--
    if (!in_func) {
      if (c == ";" && (depth == 0 || kind[depth] == "N")) stmt = ""
      else stmt = length(stmt) > 2000 ? substr(stmt, 1001) c : stmt c
    }
    recent = length(recent) > 80 ? substr(recent, 41) c : recent c
    prev = c
  }
  # One line: comments, strings and character literals are blanked, and
  # preprocessor lines skipped, before the characters of code are scanned.
  function scan(text,    i, n, c, d) {
    ++line
    if (continued || (lex == 0 && text ~ /^[ \t]*#/)) {
      continued = text ~ /\\$/
      return
    }
    n = length(text)
    for (i = 1; i <= n; i++) {
      c = substr(text, i, 1)
      if (lex == 2) {
        if (c == "*" && substr(text, i + 1, 1) == "/") { lex = 0; i++ }
        continue
      }
      if (lex == 3 || lex == 4) {
        if (c == "\\") { i++; continue }
        if ((lex == 3 && c == "\"") || (lex == 4 && c == "\047")) { lex = 0; code(c) }
        continue
      }
      d = substr(text, i, 2)
      if (d == "//") break
      if (d == "/*") { lex = 2; i++; code(" "); continue }
      if (c == "\"") { lex = 3; code(c); continue }
      if (c == "\047") { lex = 4; code(c); continue }
      code(c)
    }
    if (lex == 3 || lex == 4) lex = 0
    code(" ")
  }
  {
    path = $0
    begin_file(path)
    while ((getline text < path) > 0) scan(text)
    close(path)
    end_word()
  }
  END {
    for (i = 1; i <= entries; i++) {
      if (!(i in used)) print allow_file ":" entry_at[i] ": stale entry, nothing breaks it: " entry_text[i]
    }
    exit failed
  }
AWK
)
printf '%s\n' "${sources[@]}" | LC_ALL=C awk -v allow_file="$allow" "$program" | LC_ALL=C sort -t: -k1,1 -k2,2n -s
