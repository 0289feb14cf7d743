// The Quorin family class on the PD base, and QuorinF's two-route 10G check.
#include "ft2/engine/pd_billboard_rows.h"
#include "ft2_families/quorin/quorin.h"
#include "ft2_families/quorin/quorin_models.h"

// Turns a model row into the PD base's set-up: the row's own family function supplies the family
// when it is set, and kQuorinFamily stands in when it is null. QuorinF's 10G step instead hands
// the shared series runner a two-route row.
CFt2_Quorin::CFt2_Quorin(const kiv::ft2::quorin::QuorinModel& model)
    : PdFlow(model.family != nullptr ? model.family() : kiv::ft2::quorin::kQuorinFamily,
             {.icName = model.icName,
              .name = model.name,
              .className = model.className,
              .patternNumAddr = kPatternNumAddr,
              .search = model.search,
              .items = model.items,
              .ft2Items = model.ft2Items}),
      m_model(model) {}
CFt2_Quorin::~CFt2_Quorin() = default;

int CFt2_QuorinF::MP_Ft2_Check10GMux() { return RunTenGSeries<PdFlow>(kiv::ft2::kBbTwoRouteTenG, true); }
