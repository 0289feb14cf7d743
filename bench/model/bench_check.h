#pragma once
// The bench file is data from outside: another process, another build, a
// disk. Before any of its counts, indices or names is used, the whole header
// is checked against the fixed capacities of state.h, so the model code can
// index with what it reads.
#include <string>

#include "model/state.h"

namespace kivbench {

// What is wrong with the header of a bench file ("layout version 1, this
// bench reads 2", "element 3 (hub1): chip slot 700 outside 0..95"); empty
// when it is sound. The file's size is the caller's to check, before it maps
// the file.
std::string CheckBenchFile(const Header& header);

}  // namespace kivbench
