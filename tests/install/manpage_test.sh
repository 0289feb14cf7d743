#!/bin/sh
# The manual pages as man shows them: the generator's roff on a small README
# whose text would otherwise be taken for requests or lose characters, a
# README text it does not find, and the built pages holding every form of
# kiv_tool -h and every command and fault operation of kiv-bench help.
#   manpage_test.sh <source dir> <generated man dir>
# Exit code 77 (skipped) where man is not installed.
set -eu
src=$1
man_dir=$2

. "${0%/*}/test_lib.sh"
needs man "the pages are not rendered"
scratch kiv-manpage
# The page as plain text, wide enough that no tag or short line wraps, runs
# of blanks squeezed; groff's warnings fail the test.
render() {
  MANWIDTH=250 man --warnings -E ascii -l "$1" 2> "$tmp/warnings" | tr -s ' '
  [ ! -s "$tmp/warnings" ] || fail "man warns about $1: $(cat "$tmp/warnings")"
}
has() {
  case "$1" in *"$2"*) ;; *) fail "$3 lacks \"$2\"" ;; esac
}

# A README whose paragraph starts with an apostrophe (a request to roff when
# it begins a line), holds a backslash, code with options, a link and a code
# block that starts with a dot; a table whose code holds a "|".
cat > "$tmp/README.md" << 'EOF'
# Fixture

'Quoted start, a backslash \ here, `-x --long` in code and a [link](http://example.invalid) in text:

```sh
.dot-start -h   # kept
```

## Files

| file | place |
|---|---|
| `a.ini` | beside it; a `b|c` pipe |
| `.hidden` | the second row |
EOF
printf '.TH FIXTURE 1\n.SH D\n@README '"'"'Quoted start@\n.SH F\n@README-TABLE Files@\n' > "$tmp/fixture.1.in"
awk -v readme_file="$tmp/README.md" -v version=0 -f "$src/packaging/manpage.awk" "$tmp/fixture.1.in" > "$tmp/fixture.1"
text=$(render "$tmp/fixture.1")
has "$text" "'Quoted start, a backslash \\ here, -x --long in code and a link in text:" "the fixture's paragraph"
has "$text" ".dot-start -h # kept" "the fixture's code block"
has "$text" "a.ini" "the fixture's table"
has "$text" "beside it; a b|c pipe" "the fixture's table"
has "$text" ".hidden" "the fixture's table"

# A text or table the README lacks stops the generator with its name.
for directive in "@README Not in the readme@" "@README-TABLE No such heading@"; do
  printf '.TH FIXTURE 1\n%s\n' "$directive" > "$tmp/missing.1.in"
  if awk -v readme_file="$tmp/README.md" -v version=0 -f "$src/packaging/manpage.awk" "$tmp/missing.1.in" \
      > /dev/null 2> "$tmp/missing.err"; then
    fail "$directive was not refused"
  fi
  has "$(cat "$tmp/missing.err")" "$(echo "$directive" | sed 's/^@README[-A-Z]* //; s/@$//')" "the refusal of $directive"
done

# The built pages: every form kiv_tool -h lists, every command and bench
# operation kiv-bench help lists.
page=$(render "$man_dir/kiv_tool.1")
forms=0
while IFS= read -r line; do
  case "$line" in usage:* | "slience ret code"* | "") continue ;; esac
  form=$(printf '%s\n' "$line" | sed 's/[[:space:]]*: .*//' | tr -s ' ')
  has "$page" "$form" "kiv_tool(1)"
  forms=$((forms + 1))
done < "$man_dir/kiv_tool.help"
[ "$forms" -gt 20 ] || fail "kiv_tool -h listed $forms forms"
has "$page" "EXIT STATUS" "kiv_tool(1)"
has "$page" "config.ini.lock" "kiv_tool(1)"

page=$(render "$man_dir/kiv-bench.1")
commands=0
operations=0
while IFS= read -r line; do
  case "$line" in
    *"bench operations:") operations=1 ;;
    "  "[!\ ]*)
      entry=$(printf '%s\n' "$line" | sed 's/^ *//' | tr -s ' ')
      if [ "$operations" -gt 0 ]; then
        # An operation's line is its name and what it does; the page sets them apart.
        has "$page" "${entry%% *}" "kiv-bench(1)"
        has "$page" "${entry#* }" "kiv-bench(1)"
        operations=$((operations + 1))
      else
        has "$page" "$entry" "kiv-bench(1)"
        commands=$((commands + 1))
      fi
      ;;
  esac
done < "$man_dir/kiv-bench.help"
[ "$commands" -gt 10 ] && [ "$operations" -gt 20 ] ||
  fail "kiv-bench help listed $commands commands and $((operations - 1)) operations"
echo "manual page test passed"
