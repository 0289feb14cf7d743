#pragma once
// The golden files of the PD families' good cycles, one helper for every
// family: tests/ft2_families/<family>/golden/<model>.<kind>, a model named as
// its texts name it ("SelvikB" is selvik_b), the kinds "frames" (what the
// board received), "log" (the main log, times masked), "pane", "efuse" and
// "chip" (what reached the chips: model/write_record.h).
//
// With KIV_WRITE_GOLDEN set, the text a test has is written in the file's
// place before it is read back: the way to make a golden file, or to renew
// one after a change meant to change it, to be read in the diff before it is
// committed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/build_paths.h"

namespace pd_golden {

// "SelvikB" -> "selvik_b": lower case, an underscore before the model letter.
inline std::string FileName(const std::string& model) {
  std::string file;
  for (const char c : model) file += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!file.empty()) file.insert(file.size() - 1, "_");
  return file;
}

inline std::string Path(const std::string& family, const std::string& model, const std::string& kind) {
  return KIV_TEST_SOURCE_DIR + "/ft2_families/" + family + "/golden/" + FileName(model) + "." + kind;
}

// The golden text (a missing or empty file is a failure of its own).
inline std::string Golden(const std::string& family, const std::string& model, const std::string& kind,
                          const std::string& actual) {
  const std::string path = Path(family, model, kind);
  if (std::getenv("KIV_WRITE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << actual;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << path;
  return text.str();
}

// Lines as a golden file holds them: each ends with a newline.
inline std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace pd_golden
