# Sourced by the install tests: a scratch directory $tmp removed at exit,
# fail, and needs, which skips the test (exit code 77) where a tool is missing.
scratch() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# needs <tool> <what is then left unchecked>
needs() {
  if ! command -v "$1" > /dev/null 2>&1; then
    echo "$1 is not installed, so $2"
    exit 77
  fi
}
