// Not a reader: the fuzz build's own check that undefined behaviour ends a run. scripts/fuzz runs it
// before the real targets and refuses to go on unless its signed overflow was counted as a crash with
// the input saved, so a build that only logs "runtime error:" cannot pass for a clean fuzz run.

#include <cstddef>
#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && data[0] != 0) {
    int total = std::numeric_limits<int>::max();
    total += data[0];
    return total == 0 ? 1 : 0;
  }
  return 0;
}
