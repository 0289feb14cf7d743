#!/usr/bin/env bash
# house_rules.sh on small trees of its own: each breach is reported with its
# file and line and fails the check, an allowed file is reported and passes,
# comments and strings are not code, and a clean tree passes silently.
#   house_rules_test.sh <house_rules.sh>
set -uo pipefail
rules="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fails=0

expect() {  # expect <name> <wanted rc> <wanted output> -- <args>
  local name="$1" rc="$2" want="$3"
  shift 4
  local out got
  out="$(bash "$rules" "$@" 2>&1)"
  got=$?
  if [[ "$got" != "$rc" || "$out" != "$want" ]]; then
    echo "FAIL $name: rc $got (wanted $rc)"
    echo "--- got:"; echo "$out"; echo "--- wanted:"; echo "$want"
    fails=$((fails + 1))
  else
    echo "ok   $name"
  fi
}

tree="$work/tree"
mkdir -p "$tree/src/ft2_families/tarvo" "$tree/src/ft2/velmar" "$tree/src/ft2/engine" "$tree/scripts"
cat > "$tree/src/ft2_families/tarvo/tarvo.cpp" <<'CPP'
// Reaches g_pComPort only in this comment.
int Open() {
  const char* text = "g_pCrLib in a string";
  return g_pHubLib->QK_Open(nullptr);
}
CPP
cat > "$tree/src/ft2/velmar/velmar.cpp" <<'CPP'
int Write() { return Hub().QK_WriteMem(0, 0, nullptr, 0); }
CPP
# The links themselves may use the objects.
cat > "$tree/src/ft2/engine/links.cpp" <<'CPP'
int Port() { return g_pComPort != nullptr; }
CPP
cat > "$tree/src/ft2_families/tarvo/tarvo_tables.cpp" <<'CPP'
constexpr Row kRows[] = {
    {.name = "a", .value = 1, .frames = {W(0x05, 0xF5), W(0x07, 0x01)}},
    {"b", 2},
};
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {{.name = "c", .value = {}}, {
      .name = "d"}};
  return rows;
}
CPP

expect "breaches fail with their lines" 1 "src/ft2_families/tarvo/tarvo.cpp:4: g_pHubLib outside the links
src/ft2_families/tarvo/tarvo_tables.cpp:3: a row without designated initialisers" -- "$tree"

echo "src/ft2_families/tarvo/tarvo.cpp" > "$work/allow"
expect "an allowed file is reported, a table breach still fails" 1 \
  "src/ft2_families/tarvo/tarvo.cpp:4: g_pHubLib outside the links (allowed for now)
src/ft2_families/tarvo/tarvo_tables.cpp:3: a row without designated initialisers" -- --allow "$work/allow" "$tree"

sed -i 's/    {"b", 2},/    {.name = "b", .value = 2},/' "$tree/src/ft2_families/tarvo/tarvo_tables.cpp"
expect "with the table mended the allowed use passes" 0 \
  "src/ft2_families/tarvo/tarvo.cpp:4: g_pHubLib outside the links (allowed for now)" -- --allow "$work/allow" "$tree"

sed -i 's/g_pHubLib->QK_Open/Hub().QK_Open/' "$tree/src/ft2_families/tarvo/tarvo.cpp"
expect "a clean tree passes silently" 0 "" -- --allow "$work/allow" "$tree"

exit $((fails == 0 ? 0 : 1))
