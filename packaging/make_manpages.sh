#!/bin/sh
# Makes the manual pages kiv_tool.1.gz and kiv-bench.1.gz from their
# templates, the README and the programs' own help (packaging/manpage.awk).
#   make_manpages.sh <bin dir> <source dir> <out dir> <version>
# kiv_tool writes config.ini beside itself even for -h, so it runs from a
# scratch program directory of links, never from <bin dir>.
set -eu
bin=$1
src=$2
out=$3
version=$4

work="$out/work"
rm -rf "$work"
mkdir -p "$work/program"
for file in kiv_tool libkivplatform.so libkivbench.so QkHubLib.dll QvDummy.dll QvCRLib.dll; do
  ln "$bin/$file" "$work/program/$file" 2>/dev/null || cp "$bin/$file" "$work/program/$file"
done

# The bench tool only reads; neither program finds a bench here, which they
# note on standard error.
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY KIV_BENCH_DIR="$work/bench" ./program/kiv_tool -h) \
  > "$work/kiv_tool.help" 2> "$work/kiv_tool.err" ||
  { echo "make_manpages.sh: kiv_tool -h failed: $(cat "$work/kiv_tool.help" "$work/kiv_tool.err")" >&2; exit 1; }
KIV_BENCH_DIR="$work/bench" "$bin/kiv-bench" help > "$work/kiv-bench.help" 2> "$work/kiv-bench.err" ||
  { echo "make_manpages.sh: kiv-bench help failed: $(cat "$work/kiv-bench.err")" >&2; exit 1; }

for page in kiv_tool kiv-bench; do
  awk -v readme_file="$src/README.md" -v help_file="$work/$page.help" -v version="$version" \
    -f "$src/packaging/manpage.awk" "$src/packaging/$page.1.in" > "$work/$page.1"
  # The maximum compression and no name or time stamp, as the Debian policy asks.
  gzip -9n -c "$work/$page.1" > "$work/$page.1.gz"
  # The help beside the page: the test of the pages reads it back.
  mv "$work/$page.help" "$out/$page.help"
  mv "$work/$page.1" "$out/$page.1"
  mv "$work/$page.1.gz" "$out/$page.1.gz"
done
rm -rf "$work"
