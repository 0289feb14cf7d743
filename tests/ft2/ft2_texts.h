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

// The verdict line of the n-th cycle (verdict "Pass", "fail" or
// "cancelled"): the pass rate is of the judged cycles, and the cancelled
// count shows once a cycle was cancelled.
inline std::string Ft2VerdictLine(const char* verdict, int n, int passes, int fails, int cancelled = 0) {
  const int judged = passes + fails;
  const double rate = judged == 0 ? 0.0 : 100.0 * passes / judged;
  if (cancelled == 0) {
    return kiv::StrFormat("=======%d(th) test %s, total pass %d, fail %d, pass rate %5.2f=======\r\n", n, verdict,
                          passes, fails, rate);
  }
  return kiv::StrFormat("=======%d(th) test %s, total pass %d, fail %d, cancelled %d, pass rate %5.2f=======\r\n", n,
                        verdict, passes, fails, cancelled, rate);
}

}  // namespace kiv::test
