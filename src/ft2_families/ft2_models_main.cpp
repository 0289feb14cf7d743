// kiv-ft2-models: the model table's operator runs, one model a line, for the
// tools that set a bench up as an operator would (scripts/ft2_operator_run.sh,
// the operator end-to-end test). A line is tab-separated: "IC Name", the
// bench preset, then each of the chip's own [KIV FT2] settings as key=value,
// "Slave Addr" in decimal as config.ini holds it.
#include <cstdio>

#include "ft2_families/ft2_factory.h"

int main() {
  for (const kiv::ft2::Ft2Model& model : kiv::ft2::Ft2Models()) {
    const kiv::ft2::OperatorRun& run = model.run;
    if (run.preset == nullptr) continue;
    std::printf("%s\t%s\tIC Version=%s\tSlave Addr=%d\tMCM Flash VID=%d\tMCM Flash PID=%d", model.icName, run.preset,
                run.version, run.slaveAddr, run.mcmFlashVid, run.mcmFlashPid);
    for (const kiv::ft2::OperatorSetting& s : run.extra) std::printf("\t%s=%s", s.key, s.value);
    std::printf("\n");
  }
  return 0;
}
