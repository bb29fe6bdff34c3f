#pragma once

// A property the core fuzz targets check; a broken one ends the run as a finding.

#include <cstdlib>

namespace core_fuzz {

inline void check(bool property) {
  if (!property) {
    std::abort();
  }
}

}  // namespace core_fuzz
