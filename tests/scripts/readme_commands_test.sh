#!/bin/sh
# The README's commands, run as it writes them: each ```sh block, in a fresh
# directory laid out as the README assumes (build/bin the program directory,
# on the PATH; build/window as scripts/window.sh leaves it; the demo bench in
# KIV_BENCH_DIR with its images copied as fw.bin and pd.bin), must end with
# exit code 0. The lines below that build, install or remove are not run;
# any other line the README shows is. Every inline `ctest ...` command, run
# from the source root, must find tests.
#   readme_commands_test.sh <source dir> <bin dir> <build dir>
set -eu
src=$1
bin=$2
build=$3

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kiv-readme.XXXXXX")
cleanup() {
  # A fixture a failed block left running: only the ones of these benches.
  for kiv in $(find "$tmp" -name bench.kiv 2> /dev/null); do
    KIV_COM_DIR="$tmp/none" "$bin/kiv-bench" --bench "$(dirname "$kiv")" fixture stop > /dev/null 2>&1 || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# What this test does not run, as the README writes it (the part before a
# comment): building and the suite itself, installing and removing.
not_run='bash scripts/window.sh
bash scripts/test.sh
cmake --install build --prefix ~/.local
sudo apt remove kiv-tool
xargs rm -f < build/install_manifest.txt && rm -rf ~/.local/lib/kiv_tool'

command_of() {
  printf '%s\n' "$1" | sed 's/[[:space:]]#.*$//; s/^#.*$//; s/[[:space:]]*$//'
}

# One file per block: block.N holds its lines, block.N.line its first line's number.
awk -v dir="$tmp" '
  /^```sh[[:space:]]*$/ { n++; file = dir "/block." n; printf "%d\n", NR + 1 > (file ".line"); inside = 1; next }
  /^```/ { if (inside) close(file); inside = 0; next }
  inside { print > file }
' "$src/README.md"
[ -f "$tmp/block.1" ] || fail "no sh block in $src/README.md"

program_dir() {
  mkdir -p "$1"
  for file in kiv_tool kiv-bench kiv-fixture libkivplatform.so libkivbench.so libkivwindow.so QkHubLib.dll QvDummy.dll \
      QvCRLib.dll; do
    ln "$bin/$file" "$1/$file" 2> /dev/null || cp "$bin/$file" "$1/$file"
  done
  cp -R "$bin/BMP" "$bin/presets" "$1/"
}

ran=0
n=1
while [ -f "$tmp/block.$n" ]; do
  line=$(cat "$tmp/block.$n.line")
  script="$tmp/run.$n.sh"
  : > "$script"
  while IFS= read -r text; do
    cmd=$(command_of "$text")
    [ -n "$cmd" ] || continue
    if printf '%s\n' "$not_run" | grep -qxF -- "$cmd"; then continue; fi
    printf '%s\n' "$text" >> "$script"
    ran=$((ran + 1))
  done < "$tmp/block.$n"
  if [ -s "$script" ]; then
    root="$tmp/root.$n"
    program_dir "$root/build/bin"
    # Only where a block asks for it: a copy of the program can be large.
    if grep -q 'build/window' "$script"; then
      program_dir "$root/build/window"
      KIV_BENCH_DIR="$root/build/window/bench" "$bin/kiv-bench" init demo > /dev/null
    fi
    KIV_BENCH_DIR="$root/bench" "$bin/kiv-bench" init demo > /dev/null
    cp "$root/bench/fw_v0123.bin" "$root/fw.bin"
    cp "$root/bench/pd_v0103.bin" "$root/pd.bin"
    # The headless mode reads what an operator types: a restart, then quit.
    if ! (cd "$root" && printf 'restart\nquit\n' |
        env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u KIV_COM_DIR PATH="$root/build/bin:$PATH" \
          KIV_BENCH_DIR="$root/bench" KIV_TIME_SCALE=0.1 sh -e -x "$script") > "$tmp/out.$n" 2>&1; then
      cat "$tmp/out.$n" >&2
      fail "the README's block at line $line failed (its trace above)"
    fi
  fi
  n=$((n + 1))
done
[ "$ran" -gt 15 ] || fail "only $ran of the README's commands ran"

# `ctest ...` in the text: the source root holds no tests, so a command
# that finds any names a preset or a test directory.
if [ "$(cd "$build" && pwd -P)" = "$(cd "$src" && pwd -P)/build" ]; then
  grep -o '`ctest [^`]*`' "$src/README.md" | tr -d '`' | while IFS= read -r cmd; do
    listed=$(cd "$src" && sh -c "$cmd -N" 2>&1) || fail "$cmd -N failed: $listed"
    case "$listed" in
      *"Total Tests: 0"*) fail "$cmd, from the source root, finds no test" ;;
      *"Total Tests: "*) ;;
      *) fail "$cmd -N printed: $listed" ;;
    esac
  done
else
  echo "note: the build is not the default preset's ($src/build), so the README's ctest commands are not run"
fi
echo "README commands test passed: $ran commands"
