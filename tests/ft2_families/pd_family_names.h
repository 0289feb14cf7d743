#pragma once
// The names of a typed suite's family rows in the tests' names: each row
// says its family's (kFamily), so that a test of a row reads
// "PdSteps/Tarvo.TheModesBits...".
#include <string>

namespace pd_family {

struct Names {
  template <class Row>
  static std::string GetName(int /*index*/) {
    return Row::kFamily;
  }
};

}  // namespace pd_family
