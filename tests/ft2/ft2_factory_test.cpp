// The model selection: every row of the table, letter case ignored, the FT3
// switch over everything, the fallback for names of no model.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ft2_families/ft2_factory.h"
#include "ft2/mpflowft2.h"
#include "ft2_families/velmar/velmar.h"
#include "ft2_families/velmar/velmar_b.h"
#include "ft2_families/velmar/velmar_c.h"
#include "ft2_families/velmar/velmar_parallel.h"

namespace {

using kiv::ft2::SelectFt2Model;

// One question to the selector and the class name expected back. The ft3 flag outranks the names,
// so the pair "TarvoA" and "Dravin" gives CFt3Flow when it is set.
struct Row {
  bool ft3;
  std::string icName;
  std::string icPackage;
  std::string className;
};

// Built on the first call and shared by the two tests that walk it. Names are matched whole and
// untrimmed: "VelmarA " with a trailing blank falls back to CFt2Flow, and the package "Dravin2"
// does not count as "Dravin".
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {true, "", "", "CFt3Flow"},
      {true, "TarvoA", "Dravin", "CFt3Flow"},
      {false, "TarvoA", "", "CFt2_TarvoA"},
      {false, "TarvoB", "Dravin", "CFt2_TarvoB"},
      {false, "TarvoC", "x", "CFt2_TarvoC"},
      {false, "QuorinA", "", "CFt2_QuorinA"},
      {false, "QuorinB", "", "CFt2_QuorinB"},
      {false, "QuorinC", "", "CFt2_QuorinC"},
      {false, "QuorinE", "", "CFt2_QuorinF"},
      {false, "SelvikA", "", "CFt2_SelvikA"},
      {false, "SelvikB", "", "CFt2_SelvikB"},
      {false, "SelvikC", "", "CFt2_SelvikC"},
      {false, "SelvikD", "Dravin", "CFt2_SelvikD"},
      {false, "VelmarA", "Dravin", "CFt2_Velmar_Parallel"},
      {false, "VelmarA", "", "CFt2_Velmar"},
      {false, "VelmarD", "Dravin", "CFt2_Velmar_VelmarD_Parallel"},
      {false, "VelmarD", "QFN", "CFt2_Velmar"},
      {false, "VelmarB", "Dravin", "CFt2_Dravin_VelmarB"},
      {false, "VelmarB", "", "CFt2_VelmarB"},
      {false, "VelmarC", "Dravin", "CFt2_VelmarC"},
      {false, "VelmarC", "Dravin2", "CFt2_Velmar"},
      {false, "SelvikE", "", "CFt2_SelvikE"},
      // No model of their own.
      {false, "", "", "CFt2Flow"},
      {false, "QuorinD", "", "CFt2Flow"},
      {false, "QuorinF", "", "CFt2Flow"},
      {false, "SelvikH", "Dravin", "CFt2Flow"},
      {false, "VelmarA ", "", "CFt2Flow"},
      {false, "Velmar", "Dravin", "CFt2Flow"},
  };
  return rows;
}

// The cast to unsigned char is needed because std::toupper is undefined for a negative char value.
// The text comes in by value, so the row of the shared table stays as it is.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(Ft2ModelSelection, EveryRowIsChosenWithLetterCaseIgnored) {
  for (const Row& row : Rows()) {
    // The unary plus turns the lambda and both functions into plain function pointers of one type.
    // Without it the braced list has no common element type and the loop does not compile.
    for (const auto& spell : {+[](std::string t) { return t; }, +Upper, +Lower}) {
      const std::string name = spell(row.icName);
      const std::string package = spell(row.icPackage);
      EXPECT_STREQ(SelectFt2Model(row.ft3, name, package).className, row.className.c_str())
          << row.ft3 << " " << name << " / " << package;
    }
  }
}

// Works from the factory's table back to the rows here: a model added to Ft2Models() with a new
// class name fails until a row above selects it. Only names are compared, and no flow is built.
TEST(Ft2ModelSelection, EveryClassOfTheTableIsReachable) {
  std::set<std::string> reached;
  for (const Row& row : Rows()) reached.insert(SelectFt2Model(row.ft3, row.icName, row.icPackage).className);
  for (const kiv::ft2::Ft2Model& model : kiv::ft2::Ft2Models()) EXPECT_TRUE(reached.count(model.className)) << model.className;
}

// Asks the built object for its ClassName(), so a table row whose text and constructor disagree is
// caught even though the selection tests pass.
TEST(Ft2ModelSelection, EachRowBuildsTheClassItNames) {
  for (const kiv::ft2::Ft2Model& model : kiv::ft2::Ft2Models()) {
    const std::unique_ptr<CFt2Flow> flow = kiv::ft2::MakeFt2Flow(model);
    ASSERT_NE(flow, nullptr) << model.className;
    const std::string built = flow->ClassName();
    // icName may be null in a table row, and streaming a null C string is undefined, hence the
    // substitute text.
    EXPECT_EQ(built, std::string(model.className))
        << "the row of " << (model.icName != nullptr ? model.icName : "(none)");
  }
}

// dynamic_cast also accepts derived classes. VelmarA in the Dravin package selects
// CFt2_Velmar_Parallel and still has to pass as a CFt2_Velmar, while QuorinD shows that the cast
// can fail.
TEST(Ft2ModelSelection, ThePlainVelmarRowsBuildTheVelmarFlow) {
  struct Case {
    std::string icName;
    std::string icPackage;
    bool velmar;
  };
  const std::vector<Case> cases = {
      {"VelmarA", "", true},        {"VelmarD", "QFN", true},     {"VelmarC", "Dravin2", true},
      {"velmara", "DRAVIN", true},  {"VelmarD", "Dravin", true},  {"VelmarC", "Dravin", true},
      {"VelmarB", "", true},        {"QuorinD", "", false},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<CFt2Flow> flow = kiv::ft2::MakeFt2Flow(SelectFt2Model(false, c.icName, c.icPackage));
    EXPECT_EQ(dynamic_cast<CFt2_Velmar*>(flow.get()) != nullptr, c.velmar) << c.icName << " / " << c.icPackage;
  }
}

// The Dravin flow must pass both casts, so it has to stay derived from CFt2_VelmarB. A package
// such as "QFN" is treated like an empty one.
TEST(Ft2ModelSelection, TheVelmarBRowsBuildTheVelmarBFlowAndItsDravinPairing) {
  struct Case {
    std::string icPackage;
    bool velmarB;
    bool dravin;
  };
  const std::vector<Case> cases = {{"", true, false}, {"QFN", true, false}, {"Dravin", true, true},
                                   {"dravin", true, true}};
  for (const Case& c : cases) {
    const std::unique_ptr<CFt2Flow> flow = kiv::ft2::MakeFt2Flow(SelectFt2Model(false, "VelmarB", c.icPackage));
    EXPECT_EQ(dynamic_cast<CFt2_VelmarB*>(flow.get()) != nullptr, c.velmarB) << c.icPackage;
    EXPECT_EQ(dynamic_cast<CFt2_Dravin_VelmarB*>(flow.get()) != nullptr, c.dravin) << c.icPackage;
  }
}

// The VelmarD parallel flow passes both casts because it derives from the VelmarA one. VelmarA in
// the same package passes the first cast alone, which keeps the two apart.
TEST(Ft2ModelSelection, VelmarAAndVelmarDBuildTheirParallelFlowsOnlyInTheDravinPackage) {
  struct Case {
    std::string icName;
    std::string icPackage;
    bool parallel;
    bool velmarD;
  };
  const std::vector<Case> cases = {{"VelmarA", "Dravin", true, false},
                                   {"velmara", "DRAVIN", true, false},
                                   {"VelmarD", "Dravin", true, true},
                                   {"VelmarA", "", false, false},
                                   {"VelmarD", "QFN", false, false}};
  for (const Case& c : cases) {
    const std::unique_ptr<CFt2Flow> flow = kiv::ft2::MakeFt2Flow(SelectFt2Model(false, c.icName, c.icPackage));
    EXPECT_EQ(dynamic_cast<CFt2_Velmar_Parallel*>(flow.get()) != nullptr, c.parallel) << c.icName << c.icPackage;
    EXPECT_EQ(dynamic_cast<CFt2_Velmar_VelmarD_Parallel*>(flow.get()) != nullptr, c.velmarD)
        << c.icName << c.icPackage;
  }
}

// Each case must be a CFt2_Velmar, the specialised flow included. "Dravin2" has to end at the
// plain flow, so a prefix match on the package would fail here.
TEST(Ft2ModelSelection, VelmarCBuildsItsOwnFlowOnlyInTheDravinPackage) {
  struct Case {
    std::string icPackage;
    bool own;
  };
  const std::vector<Case> cases = {{"Dravin", true}, {"dravin", true}, {"", false}, {"Dravin2", false}};
  for (const Case& c : cases) {
    const std::unique_ptr<CFt2Flow> flow = kiv::ft2::MakeFt2Flow(SelectFt2Model(false, "VelmarC", c.icPackage));
    EXPECT_NE(dynamic_cast<CFt2_Velmar*>(flow.get()), nullptr) << c.icPackage;
    EXPECT_EQ(dynamic_cast<CFt2_VelmarC*>(flow.get()) != nullptr, c.own) << c.icPackage;
  }
}

}  // namespace
