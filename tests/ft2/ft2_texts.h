#pragma once
// What the FT2 flow base writes to its main log, as literal text.
#include <string>

#include "platform/str_format.h"

namespace kiv::test {

// The statistics block of a pass or a fail, up to the elapsed-time line.
inline std::string Ft2Statistics(int zelHubFails, int errType, int repeat) {
  return kiv::StrFormat(
      "Total Check Zel Hub  Fail Cnt %d\n\r\n"
      "Total Check FT1      Fail Cnt 0\n\r\n"
      "Total Check IC Info  Fail Cnt 0\n\r\n"
      "Total Check 10G Mux  Fail Cnt 0\n\r\n"
      "Total Check Aux Mux  Fail Cnt 0\n\r\n"
      "Total Check HS Mux   Fail Cnt 0\n\r\n"
      "Total Check MCM ID   Fail Cnt 0\n\r\n"
      "Total Check CC Logic Fail Cnt 0\n\r\n"
      "Total Check HPD      Fail Cnt 0\n\r\n"
      "Current Error Type  %d, and repeat time is %d\n\r\n"
      "\n\r\n",
      zelHubFails, errType, repeat);
}

}  // namespace kiv::test
