#!/bin/sh
# The install: one program directory under the prefix that runs from where it
# lies, the desktop entry, and the launcher that runs a per-user copy, keeps
# what the user made in it and refreshes it when the install changes.
#   install_test.sh <cmake> <build dir>
set -eu
cmake=$1
build=$2

. "${0%/*}/test_lib.sh"
scratch kiv-install

prefix="$tmp/prefix"
"$cmake" --install "$build" --prefix "$prefix" > "$tmp/install.log" || fail "cmake --install: $(cat "$tmp/install.log")"
app="$prefix/lib/kiv_tool"

for file in kiv_tool kiv-bench kiv-fixture libkivplatform.so libkivbench.so libkivwindow.so QkHubLib.dll QvDummy.dll \
    QvCRLib.dll BMP/PASS.BMP BMP/FAIL.BMP presets/demo.toml; do
  [ -f "$app/$file" ] || fail "$app/$file is missing"
done
[ -f "$prefix/share/applications/kiv_tool.desktop" ] || fail "no desktop entry"
grep -qx 'Exec=kiv_tool' "$prefix/share/applications/kiv_tool.desktop" || fail "the desktop entry starts something else"
grep -qx 'Icon=kiv_tool' "$prefix/share/applications/kiv_tool.desktop" || fail "the desktop entry names no icon"
for size in 16 32 48; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/kiv_tool.png"
  # A PNG file of that size: the signature, then the header's width and height.
  [ "$(od -An -tx1 -j0 -N8 "$icon" 2>/dev/null | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "no PNG icon at $icon"
  [ "$(od -An -tu1 -j16 -N8 "$icon" | tr -s ' ' | sed 's/^ //')" = "0 0 0 $size 0 0 0 $size" ] || fail "$icon is not ${size}x${size}"
done
[ -x "$prefix/bin/kiv_tool" ] || fail "no launcher"
[ "$(readlink "$prefix/bin/kiv-bench")" = kiv_tool ] || fail "kiv-bench is not the launcher"
for page in kiv_tool kiv-bench; do
  [ -f "$prefix/share/man/man1/$page.1.gz" ] || fail "no manual page $page.1.gz"
done
if [ -e "$prefix/lib/kiv_tool/noopt" ] || [ -e "$prefix/lib/kiv_tool/kiv_ui_tests" ]; then fail "test files installed"; fi

# Every installed binary finds its libraries beside itself, not in the build tree.
for file in kiv_tool kiv-bench kiv-fixture libkivbench.so libkivwindow.so QkHubLib.dll QvDummy.dll QvCRLib.dll; do
  runpath=$(readelf -d "$app/$file" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN' ] || fail "$file has run path '$runpath'"
done

# The command line starts without the toolkit: only the window library links it.
if LD_TRACE_LOADED_OBJECTS=1 "$app/kiv_tool" | grep -q 'libQt6'; then fail "kiv_tool loads Qt at start-up"; fi

# The installed program runs from its own directory (writable here).
out=$(cd "$app" && env -u LD_LIBRARY_PATH ./kiv_tool -h) || fail "kiv_tool -h failed in $app"
case "$out" in
  *"-h                                   : Show help information."*"slience ret code is 0") ;;
  *) fail "kiv_tool -h printed: $out" ;;
esac
rm -f "$app/config.ini"

# The launcher: a per-user copy, the command-line mode in the caller's directory.
home="$tmp/home"
work="$tmp/work"
mkdir -p "$home" "$work"
copy="$home/.local/share/kiv_tool"
run() { (cd "$work" && env -u XDG_DATA_HOME -u KIV_TOOL_HOME -u KIV_BENCH_DIR HOME="$home" "$@"); }
out=$(run "$prefix/bin/kiv_tool" -h) || fail "the launcher's kiv_tool -h failed"
case "$out" in *"slience ret code is 0") ;; *) fail "the launcher's kiv_tool -h printed: $out" ;; esac
[ -f "$copy/kiv_tool" ] && [ -f "$copy/BMP/PASS.BMP" ] || fail "no per-user copy in $copy"
[ -f "$copy/config.ini" ] || fail "config.ini not beside the copy"
[ ! -e "$app/config.ini" ] || fail "config.ini written into the install"
printf '[KIV Log]\r\nWrite2Log=1\r\n' > "$copy/config.ini"
run "$prefix/bin/kiv_tool" -h > /dev/null || fail "the second kiv_tool -h failed"
[ -f "$work/KIV.log" ] && [ ! -e "$copy/KIV.log" ] || fail "the command-line mode did not log in the caller's directory"

run "$prefix/bin/kiv-bench" init demo > /dev/null || fail "kiv-bench init through the launcher"
[ -f "$copy/bench/bench.kiv" ] || fail "the bench is not in the copy"

# The window through the launcher (offscreen), in the copy: it polls the
# bench until SIGTERM closes it, and exits 0.
calls="$tmp/calls.log"
(cd "$work" && exec env -u XDG_DATA_HOME -u KIV_TOOL_HOME -u KIV_BENCH_DIR -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" \
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$tmp" KIV_BENCH_CALLLOG="$calls" "$prefix/bin/kiv_tool" \
  > "$tmp/window.out" 2> "$tmp/window.err") &
window=$!
waited=0
while [ ! -s "$calls" ] && [ "$waited" -lt 600 ] && kill -0 "$window" 2>/dev/null; do
  sleep 0.1
  waited=$((waited + 1))
done
[ -s "$calls" ] || { kill -KILL "$window" 2>/dev/null; fail "the window did not poll the bench: $(cat "$tmp/window.err")"; }
# The launcher runs the program in its place: the signal reaches the window.
kill -TERM "$window"
rc=0
wait "$window" || rc=$?
[ "$rc" -eq 0 ] || fail "the window exited $rc: $(cat "$tmp/window.err")"
[ -f "$copy/libkivwindow.so" ] || fail "no window library in the copy"

printf '[KIV Config]\r\nView Num=3\r\n' > "$copy/config.ini"

# A changed install refreshes the copy and keeps the user's files.
printf '# changed\n' >> "$app/presets/demo.toml"
shown=$(run "$prefix/bin/kiv-bench" show) || fail "kiv-bench show through the launcher"
case "$shown" in *'bench "demo" (file)'*) ;; *) fail "the bench was lost: $shown" ;; esac
cmp -s "$app/presets/demo.toml" "$copy/presets/demo.toml" || fail "the copy was not refreshed"
[ "$(cat "$copy/config.ini")" = "$(printf '[KIV Config]\r\nView Num=3\r\n')" ] || fail "config.ini of the copy changed"
[ -z "$(find "$copy" -maxdepth 1 -name '.update.*' ! -name '.update.lock')" ] || fail "scratch left behind"
echo "install test passed"
