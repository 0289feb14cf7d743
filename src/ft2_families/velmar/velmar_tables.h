#pragma once
// The Velmar family's rows that its models' steps name; the tables live in
// velmar_tables.cpp.
#include <span>

#include "ft2_families/velmar/velmar.h"
#include "ft2_families/velmar/velmar_parallel.h"

namespace kiv::ft2::velmar {

// The identity the plain flow accepts, by "IC Name" in lower case; the first
// row serves a name of none.
struct NamedIdentity {
  const char* icName;
  CFt2_Velmar::TypeCIdentity identity;
};
std::span<const NamedIdentity> PlainIdentities();

extern const CFt2_Velmar::TypeCIdentity kVelmarBIdentity;
extern const CFt2_Velmar::TypeCIdentity kDravinVelmarBIdentity;
extern const CFt2_Velmar::TypeCIdentity kVelmarCIdentity;
extern const CFt2_Velmar::TypeCIdentity kVelmarDIdentity;

// The parallel flows' upstream plugs.
extern const CFt2_Velmar_Parallel::UpstreamPlug kUpstreamFront;
extern const CFt2_Velmar_Parallel::UpstreamPlug kUpstreamReverse;
extern const CFt2_Velmar_Parallel::UpstreamPlug kVelmarDUpstreamReverse;

}  // namespace kiv::ft2::velmar
