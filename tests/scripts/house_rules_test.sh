#!/usr/bin/env bash
# house_rules.sh on small trees of its own: each breach is reported with its
# file and line and fails the check, an allowed file is reported and passes,
# comments and strings are not code, and a clean tree passes silently; then
# each rule on a clean tree of every kind of file, broken by one line.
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
mkdir -p "$tree/src/ft2_families/tarvo" "$tree/src/ft2_families/velmar" "$tree/src/ft2/engine" "$tree/scripts"
cat > "$tree/src/ft2_families/tarvo/tarvo.cpp" <<'CPP'
// Reaches g_pComPort only in this comment.
int Open() {
  const char* text = "g_pCrLib in a string";
  return g_pHubLib->QK_Open(nullptr);
}
CPP
cat > "$tree/src/ft2_families/velmar/velmar.cpp" <<'CPP'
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
expect "a clean tree passes, the entry that matches nothing reported as stale" 0 \
  "$work/allow:1: stale entry, nothing breaks it: links src/ft2_families/tarvo/tarvo.cpp" -- --allow "$work/allow" "$tree"
expect "a clean tree passes silently" 0 "" -- --allow /dev/null "$tree"

# ---- each rule, broken by one line of a clean tree ----
clean="$work/clean"
mkdir -p "$clean/src/ft2_families/quorin" "$clean/src/ft2/engine" "$clean/src/programming" "$clean/src/app"
cat > "$clean/src/ft2_families/quorin/quorin_steps.cpp" <<'CPP'
int CFt2_Quorin::Setting(int CUserIni::*member) const { return GetUserIni()->Get(member); }
int CFt2_Quorin::Open() {
  const int index = Setting(&CUserIni::m_iFT2Index);
  return Hub().QK_Open(index) != 0 && DevFind().HubsUI().size() == 1;
}
int CFt2_Quorin::SetPass() { return Send({{.reg = 0x01, .value = 0x10}, {.reg = 0x0A, .value = 0xD3}}); }
CPP
cat > "$clean/src/ft2/engine/scan.cpp" <<'CPP'
namespace kiv::ft2 {
std::string IcNameSetting() { return GetUserIni()->Get(&CUserIni::m_strFT2ICName); }
int Scan(HubLink& hub) { return hub.QK_Open(0); }
}  // namespace kiv::ft2
CPP
# The links are where the objects are reached; the framework is no family.
cat > "$clean/src/ft2/engine/links.cpp" <<'CPP'
CHubLibLoader* HubLink::Lib() const { return m_lib != nullptr ? m_lib : g_pHubLib; }
CDevFind* DevFindLink::Find() const { return m_find != nullptr ? m_find : g_pDevFind; }
CPP
cat > "$clean/src/programming/mpflow.cpp" <<'CPP'
DWORD CMpFlow::Open(int index) { return g_pHubLib->QK_Open(&index) + GetUserIni()->m_iFT2Index; }
CPP
# A function of 80 lines whose blocks nest 4 deep, brace-lists and all.
{
  echo 'int Long(int a, int b) {'
  echo '  for (int i = 0; i < a; ++i) {'
  echo '    if (i == b) {'
  echo '      auto check = [&](int c) {'
  echo '        switch (c) {'
  echo '          case 1: return std::vector<std::pair<int, int>>{{1, 2}, {3, 4}}.size();'
  echo '          default: break;'
  echo '        }'
  echo '        return std::size_t{0};'
  echo '      };'
  echo '      check(i);'
  echo '    }'
  echo '  }'
  for i in $(seq 1 66); do echo "  a += $i;"; done
  echo '}'
} > "$clean/src/app/long.cpp"
expect "the clean tree of every kind of file passes" 0 "" -- --allow /dev/null "$clean"

# breach <name> <wanted output> <file> <line> <sed command for that line> [-- <args>]
breach() {
  local name="$1" want="$2" file="$3" line="$4" edit="$5"
  shift 5
  local copy="$work/breach"
  rm -rf "$copy"
  cp -r "$clean" "$copy"
  sed -i "${line}${edit}" "$copy/$file"
  [[ "${1:-}" == "--" ]] && shift
  expect "$name" "${rc:-1}" "$want" -- --allow "${allowed:-/dev/null}" "$@" "$copy"
}
family=src/ft2_families/quorin/quorin_steps.cpp
breach "links: the hub library in a family file" "$family:4: g_pHubLib outside the links" \
  "$family" 4 's/Hub()\.QK_Open/g_pHubLib->QK_Open/'
breach "links: the hub list in a family file" "$family:4: g_pDevFind outside the links" \
  "$family" 4 's/DevFind()\.HubsUI()/g_pDevFind->GetHubDevsUI()/'
breach "links: the fixture port in an engine file" "src/ft2/engine/scan.cpp:3: g_pComPort outside the links" \
  src/ft2/engine/scan.cpp 3 's/hub\.QK_Open(0)/g_pComPort->Read(nullptr, 0)/'
breach "settings: the settings object outside an accessor" \
  "$family:3: GetUserIni outside a settings accessor (in CFt2_Quorin::Open)" \
  "$family" 3 's/Setting(&CUserIni::m_iFT2Index)/GetUserIni()->m_iFT2Index/'
breach "settings: an engine function that is no accessor" \
  "src/ft2/engine/scan.cpp:2: GetUserIni outside a settings accessor (in IcName)" \
  src/ft2/engine/scan.cpp 2 's/IcNameSetting/IcName/'
breach "rows: a positional row in a family file that holds no table" \
  "$family:6: a row without designated initialisers" \
  "$family" 6 's/{\.reg = 0x0A, \.value = 0xD3}/{0x0A, 0xD3}/'
breach "length: one line more than 80" "src/app/long.cpp:1: Long is 81 lines long (over 80)" \
  src/app/long.cpp 14 's/$/\n  a += 0;/'
breach "nesting: a fifth block" "src/app/long.cpp:1: Long nests its blocks 5 deep (over 4)" \
  src/app/long.cpp 7 's/default: break;/default: if (c > 9) { break; }/'

# An entry for the function allows its breach, which is still reported.
echo "length src/app/long.cpp Long" > "$work/allow_long"
rc=0 allowed="$work/allow_long" breach "an allowed function's breach is reported and passes" \
  "src/app/long.cpp:1: Long is 81 lines long (over 80) (allowed for now)" src/app/long.cpp 14 's/$/\n  a += 0;/'
rc=1 allowed="$work/allow_long" breach "the entry allows that rule only" \
  "$work/allow_long:1: stale entry, nothing breaks it: length src/app/long.cpp Long
src/app/long.cpp:1: Long nests its blocks 5 deep (over 4)" \
  src/app/long.cpp 7 's/default: break;/default: if (c > 9) { break; }/'

exit $((fails == 0 ? 0 : 1))
