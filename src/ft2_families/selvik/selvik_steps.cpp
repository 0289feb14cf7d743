// The Selvik family class on the PD base; SelvikB's 10G check and SelvikC's
// Ft2 items.
#include <strings.h>

#include <string>

#include "config/user_ini.h"
#include "ft2/engine/pd_billboard_rows.h"
#include "ft2_families/selvik/selvik.h"
#include "ft2_families/selvik/selvik_models.h"
#include "ft2_families/selvik/selvik_tables.h"

namespace selvik = kiv::ft2::selvik;

// A model whose family pointer is null runs on the shared kSelvikFamily row; otherwise the
// function is called for its row, before any member of this class exists, so it can't rely on the
// flow object.
CFt2_Selvik::CFt2_Selvik(const selvik::SelvikModel& model)
    : PdFlow(model.family != nullptr ? model.family() : selvik::kSelvikFamily, {.icName = model.icName,
                                     .name = model.name,
                                     .className = model.className,
                                     .names = selvik::kSelvikNames,
                                     .slave = model.slave,
                                     .patternNumAddr = model.patternNumAddr,
                                     .search = {.candidates = model.candidates},
                                     .searchClass = model.searchClass,
                                     .items = model.items,
                                     .ft2Items = model.ft2Items}),
      m_selvik(model) {}
CFt2_Selvik::~CFt2_Selvik() = default;

// Passes the same series and flag as SelvikD's check, so changing kBbTwoRouteTenG affects both
// models.
int CFt2_SelvikB::MP_Ft2_Check10GMux() { return RunTenGSeries<PdFlow>(kiv::ft2::kBbTwoRouteTenG, true); }

// Picks the item list on each call from the package setting, not from the model row's ft2Items.
int CFt2_SelvikC::MP_Ft2_Test() {
  const std::string package = GetUserIni()->Get(&CUserIni::m_strFT2ICPackage);
  for (const selvik::SelvikCPackage& row : selvik::SelvikCPackages()) {
    // The whole string must match: "selvikh" selects the Aux mux list, while "SelvikH " with a
    // trailing space matches no row.
    if (strcasecmp(package.c_str(), row.package) == 0) return RunFt2Items(row.items);
  }
  // An empty or unknown package is no error: it just runs without a mux item.
  return RunFt2Items(selvik::SelvikCOtherPackageItems());
}
