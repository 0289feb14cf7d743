#pragma once
// In-memory document of an INI file: ordered sections, each with ordered keys
// and its own comments, plus the comments before the first section. Load
// reads a file whole into it, Save writes the whole document back; between
// the two every setting is a lookup in memory. Names compare ignoring the case
// of A-Z only; nothing is trimmed.
#include <cstddef>
#include <string>
#include <vector>

class CIniFile {
 public:
  explicit CIniFile(const std::string& path = std::string());
  virtual ~CIniFile();
  CIniFile(const CIniFile&) = default;
  CIniFile& operator=(const CIniFile&) = default;

  void SetPath(const std::string& path);
  const std::string& GetPath() const { return m_strPath; }

  // A settings file is a regular file of at most this size; anything else
  // under the name is not loaded and never overwritten.
  static constexpr std::size_t kMaxFileBytes = std::size_t{4} << 20;

  bool Load();
  bool Save();

  // Why the last Load stopped early or the last Save failed; empty otherwise.
  const std::string& LastError() const { return m_strLastError; }
  // True when the last Load stopped at a bad line: the file holds more than the
  // document, and the first Save keeps the original as <path>.bak.
  bool LoadStoppedEarly() const { return m_bLoadStoppedEarly; }
  // True when the last Load found something under the path that is not a
  // settings file (not a regular file, or larger than kMaxFileBytes): the
  // document keeps what it held, and Save refuses to overwrite the file.
  bool LoadRefused() const { return !m_strRefusal.empty(); }

  std::string GetString(const std::string& section, const std::string& key, const std::string& def) const;
  int GetInt(const std::string& section, const std::string& key, int def) const;
  int GetBool(const std::string& section, const std::string& key, bool def) const;
  double GetDouble(const std::string& section, const std::string& key, double def) const;
  bool SetString(const std::string& section, const std::string& key, const std::string& value, bool create);
  bool SetInt(const std::string& section, const std::string& key, int value, bool create);
  bool SetBool(const std::string& section, const std::string& key, bool value, bool create);
  bool SetDouble(const std::string& section, const std::string& key, double value, bool create);
  bool SetDoubleShort(const std::string& section, const std::string& key, double value, bool create);
  bool SetFormatted(const std::string& section, const std::string& key, const char* fmt, ...)
      __attribute__((format(printf, 4, 5)));
  int GetFormatted(const std::string& section, const std::string& key, const char* fmt, ...) const
      __attribute__((format(scanf, 4, 5)));

  int FindSection(const std::string& name) const;
  int FindKey(int section, const std::string& name) const;
  int AddSection(const std::string& name);
  static std::string NormalizeCase(const std::string& text);
  void AddHeaderComment(const std::string& text);
  bool AddSectionComment(const std::string& section, const std::string& text);
  bool AddSectionComment(int section, const std::string& text);

  int GetSectionCount() const { return static_cast<int>(m_Sections.size()); }
  std::string GetSectionName(int index) const;
  int GetKeyCount(int section) const;
  int GetKeyCount(const std::string& section) const;
  std::string GetKeyName(int section, int key) const;
  std::string GetKeyName(const std::string& section, int key) const;
  std::string GetStringAt(int section, int key, const std::string& def) const;
  std::string GetStringIn(int section, const std::string& key, const std::string& def) const;
  int GetIntIn(int section, const std::string& key, int def) const;
  void SetStringAt(int section, int key, const std::string& value);

  int GetHeaderCommentCount() const { return static_cast<int>(m_HeaderComments.size()); }
  std::string GetHeaderComment(int index) const;
  int GetSectionCommentCount(int section) const;
  int GetSectionCommentCount(const std::string& section) const;
  std::string GetSectionComment(int section, int index) const;
  std::string GetSectionComment(const std::string& section, int index) const;

  bool DeleteSection(const std::string& name);
  bool DeleteKey(const std::string& section, const std::string& key);
  bool DeleteHeaderComment(int index);
  bool DeleteSectionComment(int section, int index);
  bool DeleteSectionComment(const std::string& section, int index);
  bool DeleteSectionComments(int section);
  bool DeleteSectionComments(const std::string& section);
  void Clear();

  // The bytes Save writes for the document (CR LF line ends).
  std::string Serialize() const;
  // Adds the content of a text in file form to the document, as Load does.
  bool Parse(const std::string& bytes);

  // The setting texts as read, parsed the way GetInt reads them.
  static int ParseInt(const std::string& text);

 private:
  struct Section {
    std::vector<std::string> keys;
    std::vector<std::string> values;
    std::vector<std::string> comments;
  };

  std::string m_strPath;
  std::vector<Section> m_Sections;
  std::vector<std::string> m_SectionNames;
  std::vector<std::string> m_HeaderComments;
  std::string m_strLastError;
  bool m_bLoadStoppedEarly = false;
  std::string m_strRefusal;  // why the last Load refused the file; empty when it did not
  bool m_bBackupDone = false;
};
