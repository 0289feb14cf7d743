#pragma once
// What the lookups of a session derive from the node table (the library's
// hub list, the children of each node, the node of a device instance or of an
// element's role, the element of a name), kept by the process for as long as the tree stays as it
// is. The node table changes only when the tree is recomputed, which counts
// every change in the header's generation; the bench's own object is the key
// of another bench. Used under the bench lock only, never for the stand-in.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/state.h"
#include "platform/types.h"

namespace kivbench {

struct DerivedTree {
  std::uint64_t adoption = ~std::uint64_t{0};  // the bench this was made for
  std::uint32_t generation = 0;
  std::int32_t nodeCount = -1;
  std::vector<int> libraryHubs;
  std::vector<std::vector<int>> children;  // per node, in port order
  std::unordered_map<DWORD, int> byDevInst;  // present nodes
  std::vector<int> byRole;                   // element * kRoles + role: NodeOf's answer
  static constexpr int kRoles = 4;
  // Element names in lower case (fixed when a bench is made): -1 for a name
  // that two elements share but for letter case.
  std::uint64_t namesAdoption = ~std::uint64_t{0};
  std::unordered_map<std::string, int> byLowerName;
};

}  // namespace kivbench
