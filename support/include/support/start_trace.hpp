#pragma once

// Start-up milestones for timing a launch from outside. When VELKOR_START_TRACE names a file, each
// mark appends "<CLOCK_MONOTONIC ns> <process CPU ns> <milestone>" to it: a launcher on the same
// machine sets the milestones beside its own clock, and the CPU time shows the work done so far
// however loaded the machine is. Unset, a mark costs one load and a branch.

#include <string_view>

namespace support::start_trace {

// Whether milestones are being written (for hooks that exist only to mark one).
bool enabled();
void mark(std::string_view milestone);

}  // namespace support::start_trace
