# Fills a manual page template (packaging/*.1.in) from the README and from a
# program's help text, so that the page states what those say rather than a
# copy of it:
#   awk -v readme_file=README.md -v help_file=HELP.txt -v version=1.0.0 -f manpage.awk TEMPLATE
# Template lines other than these directives are roff and pass as they are:
#   @README <words>@        the README text from the line that starts with
#                           <words> to the end of its paragraph, as one line;
#                           a paragraph that ends in ":" takes the code block
#                           after it along, as an example
#   @README-TABLE <title>@  the table under the heading "## <title>": a .TP
#                           entry per row, the first cell as its tag
#   @FORMS@                 kiv_tool -h: a .TP entry per "<form> : <what>"
#   @COMMANDS@              kiv-bench help: a .TP entry per command
#   @OPERATIONS@            kiv-bench help: a .TP entry per bench operation
#   @HELP-HEAD@             kiv-bench help: its lines between the usage line
#                           and the first blank one
# and @VERSION@ anywhere. A README text or a help part that is not found
# stops the run with its name: the page would silently lose it.

function fail(message) {
  print "manpage.awk: " message > "/dev/stderr"
  failed = 1
  exit 1
}

# Plain text for roff: backslashes shown, and a line that starts with a dot
# or an apostrophe is not taken for a request.
function roff_text(s) {
  gsub(/\\/, "\\e", s)
  return s
}

function line_start(s) {
  if (s ~ /^[.']/) s = "\\&" s
  return s
}

# Markdown inline text: `code` in bold with its hyphens as minus signs (so
# that an option typed from the page works), links as their text.
function inline(s,    out, code, at, len) {
  out = ""
  while (match(s, /`[^`]*`/)) {
    at = RSTART  # links() below matches too
    len = RLENGTH
    code = roff_text(substr(s, at + 1, len - 2))
    gsub(/-/, "\\-", code)
    out = out links(roff_text(substr(s, 1, at - 1))) "\\fB" code "\\fR"
    s = substr(s, at + len)
  }
  return out links(roff_text(s))
}

function links(s) {
  while (match(s, /\[[^]]*\]\([^)]*\)/)) {
    s = substr(s, 1, RSTART - 1) substr(s, RSTART + 1, index(substr(s, RSTART), "]") - 2) substr(s, RSTART + RLENGTH)
  }
  return s
}

# An option form: its words that start with "-" in bold, the rest in italics.
function form(s,    n, w, i, out) {
  n = split(s, w, " ")
  out = ""
  for (i = 1; i <= n; i++) {
    w[i] = roff_text(w[i])
    if (w[i] ~ /^-/) {
      gsub(/-/, "\\-", w[i])
      w[i] = "\\fB" w[i] "\\fR"
    } else {
      w[i] = "\\fI" w[i] "\\fR"
    }
    out = out (i > 1 ? " " : "") w[i]
  }
  return out
}

function trim(s) {
  sub(/^[ \t]+/, "", s)
  sub(/[ \t]+$/, "", s)
  return s
}

function load(path, lines,    n, line) {
  n = 0
  while ((getline line < path) > 0) lines[++n] = line
  close(path)
  return n
}

function readme_text(words,    i, fenced, text, started, example) {
  fenced = 0
  started = 0
  text = ""
  for (i = 1; i <= nreadme; i++) {
    if (readme[i] ~ /^```/) {
      if (started) break
      fenced = !fenced
      continue
    }
    if (fenced) continue
    if (!started) {
      if (index(readme[i], words) == 1) started = 1
      else continue
    }
    if (readme[i] ~ /^[ \t]*$/ || readme[i] ~ /^#/ || readme[i] ~ /^\|/) break
    text = text (text == "" ? "" : " ") trim(readme[i])
  }
  if (!started) fail(readme_path " has no text that starts \"" words "\"")
  example = ""
  if (text ~ /:$/) {
    while (i <= nreadme && readme[i] ~ /^[ \t]*$/) i++
    if (i <= nreadme && readme[i] ~ /^```/) {
      for (i++; i <= nreadme && readme[i] !~ /^```/; i++) example = example "\n" code_line(readme[i])
      example = "\n.PP\n.RS\n.nf" example "\n.fi\n.RE"
    }
  }
  return line_start(inline(text)) example
}

# A line of a code block, shown as it stands.
function code_line(s) {
  s = roff_text(s)
  gsub(/-/, "\\-", s)
  return line_start(s)
}

function readme_table(title,    i, under, rows, n, cells, j, place) {
  under = 0
  rows = 0
  for (i = 1; i <= nreadme; i++) {
    if (readme[i] ~ /^#/) {
      if (under && rows > 0) break
      under = (readme[i] == "## " title)
      continue
    }
    if (!under) continue
    if (readme[i] !~ /^\|/) {
      if (rows > 0) break
      continue
    }
    if (readme[i] ~ /^\|[- |:]*$/) continue  # the rule under the header
    n = split(readme[i], cells, "|")
    if (rows++ == 0) continue                # the header
    place = cells[3]
    for (j = 4; j < n; j++) place = place "|" cells[j]
    print ".TP"
    print line_start(inline(trim(cells[2])))
    print line_start(inline(trim(place)))
  }
  if (rows < 2) fail(readme_path " has no table under \"## " title "\"")
}

# kiv_tool -h: "usage:", then "<form> : <what>" (some forms end in ":"), then
# the line with the return code.
function forms(    i, at, count, rest) {
  count = 0
  for (i = 1; i <= nhelp; i++) {
    if (help_lines[i] ~ /^usage:/ || help_lines[i] ~ /^slience ret code/ || help_lines[i] ~ /^[ \t]*$/) continue
    if (!match(help_lines[i], /[ \t]*: /)) fail(help_path " line " i " is no \"<form> : <what>\": " help_lines[i])
    rest = substr(help_lines[i], RSTART + RLENGTH)
    print ".TP"
    print form(trim(substr(help_lines[i], 1, RSTART - 1)))
    print line_start(roff_text(trim(rest)))
    count++
  }
  if (count == 0) fail(help_path " lists no forms")
}

# kiv-bench help: "  <synopsis>" then "      <what>" per command, a blank
# line, a line that ends in ":", then "  <name> <what>" per operation.
function commands(    i, count) {
  count = 0
  for (i = 1; i <= nhelp; i++) {
    if (help_lines[i] ~ /:$/ && count > 0) break
    if (help_lines[i] ~ /^  [^ ]/ && i < nhelp && help_lines[i + 1] ~ /^      [^ ]/) {
      print ".TP"
      print line_start(synopsis(trim(help_lines[i])))
      print line_start(roff_text(trim(help_lines[i + 1])))
      count++
      i++
    }
  }
  if (count == 0) fail(help_path " lists no commands")
}

# A command's synopsis: its own words in bold, <placeholders> in italics.
function synopsis(s,    out) {
  s = roff_text(s)
  gsub(/-/, "\\-", s)
  out = ""
  while (match(s, /<[^>]*>/)) {
    out = out "\\fB" substr(s, 1, RSTART - 1) "\\fR\\fI" substr(s, RSTART, RLENGTH) "\\fR"
    s = substr(s, RSTART + RLENGTH)
  }
  return out "\\fB" s "\\fR"
}

function operations(    i, listing, count, name, what) {
  listing = 0
  count = 0
  for (i = 1; i <= nhelp; i++) {
    if (help_lines[i] ~ /bench operations:$/) {
      listing = 1
      continue
    }
    if (!listing || help_lines[i] !~ /^  [^ ]/) continue
    name = trim(help_lines[i])
    what = name
    sub(/[ \t].*$/, "", name)
    sub(/^[^ \t]+[ \t]+/, "", what)
    print ".TP"
    print "\\fB" roff_text(name) "\\fR"
    print line_start(roff_text(what))
    count++
  }
  if (count == 0) fail(help_path " lists no bench operations")
}

function help_head(    i, started, count) {
  started = 0
  count = 0
  for (i = 1; i <= nhelp; i++) {
    if (help_lines[i] ~ /^usage:/) {
      started = 1
      continue
    }
    if (!started) continue
    if (help_lines[i] ~ /^[ \t]*$/) break
    print line_start(roff_text(help_lines[i]))
    count++
  }
  if (count == 0) fail(help_path " has no lines under its usage line")
}

BEGIN {
  readme_path = readme_file
  help_path = help_file
  if (readme_path != "") nreadme = load(readme_path, readme)
  if (help_path != "") nhelp = load(help_path, help_lines)
}

{
  gsub(/@VERSION@/, version)
  if ($0 ~ /^@README-TABLE .*@$/) {
    readme_table(substr($0, 15, length($0) - 15))
  } else if ($0 ~ /^@README .*@$/) {
    print readme_text(substr($0, 9, length($0) - 9))
  } else if ($0 == "@FORMS@") {
    forms()
  } else if ($0 == "@COMMANDS@") {
    commands()
  } else if ($0 == "@OPERATIONS@") {
    operations()
  } else if ($0 == "@HELP-HEAD@") {
    help_head()
  } else if ($0 ~ /^@/) {
    fail("unknown directive " $0)
  } else {
    print
  }
}

END {
  if (failed) exit 1
}
