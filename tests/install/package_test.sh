#!/bin/sh
# The Debian package as the distribution's checker sees it: built from this
# tree with CPack, it must draw no error and no warning from lintian, carry
# the project's version in its changelog, and its stripped program must run.
#   package_test.sh <cpack> <build dir> <version>
# Exit code 77 (skipped) where lintian is not installed.
set -eu
cpack=$1
build=$2
version=$3

. "${0%/*}/test_lib.sh"
needs lintian "the package is not checked (scripts/setup.sh installs it)"
scratch kiv-package

# Into a scratch directory, so that the build tree's own package is left alone.
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" > "$tmp/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$tmp/cpack.log")"
deb="$tmp/kiv-tool_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$tmp")"

# Every tag that is an error or a warning fails; none is overridden.
if ! lintian --fail-on error,warning --tag-display-limit 0 "$deb" > "$tmp/lintian.log" 2>&1; then
  cat "$tmp/lintian.log" >&2
  fail "lintian found errors or warnings in the package"
fi
if grep -q '^[EW]: ' "$tmp/lintian.log"; then
  cat "$tmp/lintian.log" >&2
  fail "lintian reported errors or warnings"
fi

root="$tmp/root"
dpkg-deb -x "$deb" "$root"
top=$(gzip -dc "$root/usr/share/doc/kiv-tool/changelog.gz" | head -n 1)
case "$top" in
  "kiv-tool ($version) "*) ;;
  *) fail "the changelog's latest entry is not the package's version $version: $top" ;;
esac

# The stripped program from the package, through its launcher: the stand-ins
# it loads still export their entry points.
home="$tmp/home"
mkdir -p "$home"
out=$(cd "$tmp" && env -u XDG_DATA_HOME -u KIV_TOOL_HOME -u KIV_BENCH_DIR HOME="$home" "$root/usr/bin/kiv_tool" -h 2>&1) ||
  fail "the package's kiv_tool -h failed: $out"
case "$out" in *"slience ret code is 0") ;; *) fail "the package's kiv_tool -h printed: $out" ;; esac
echo "package test passed: lintian reports no error or warning"
