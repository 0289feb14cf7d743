// config.ini bytes as the program reads them: the document's parse, the
// settings object's read pass over it, then the write pass and a save. What
// was read must come back unchanged from the saved bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "config/ini_file.h"
#include "config/user_ini.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n--- first\n%s\n--- second\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

// The bytes of the document after the settings' read and write passes.
std::string ReadWrite(const std::string& bytes) {
  CIniFile doc;
  doc.Parse(bytes);
  CUserIni settings;
  settings.ReadAll(&doc);
  // A plain password is hashed by the write pass, on purpose slowly (tens of
  // milliseconds and as many megabytes), and so is a text that only looks like
  // a hash; one real hash stands for any password, so the fuzzer keeps its pace.
  static const std::string hash = [] {
    CUserIni made;
    made.SetPassword("fuzz");
    return made.m_strPassword;
  }();
  if (!settings.m_strPassword.empty()) settings.m_strPassword = hash;
  settings.WriteAll(&doc);
  return doc.Serialize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > CIniFile::kMaxFileBytes) return -1;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // The document alone: what a save writes reads back as the same document.
  CIniFile doc;
  doc.Parse(bytes);
  const std::string saved = doc.Serialize();
  CIniFile again;
  again.Parse(saved);
  if (again.Serialize() != saved) Fail("document changed over a save and load", saved, again.Serialize());

  // The settings: a second round over the saved file changes nothing.
  const std::string first = ReadWrite(bytes);
  const std::string second = ReadWrite(first);
  if (first != second) Fail("settings changed over a save and load", first, second);
  return 0;
}
