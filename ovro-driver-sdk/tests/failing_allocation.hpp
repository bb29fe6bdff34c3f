#pragma once

// Allocation failures on demand, for this test program only: it replaces operator new with one that
// fails when a test asks, on the thread that asks, and otherwise allocates as usual.

#include <cstddef>

namespace ovro_driver_sdk::testing {

// The `n`th allocation through operator new on this thread, counted from now, throws std::bad_alloc;
// 0 lets every allocation through again.
void fail_allocation_on_this_thread(std::size_t n);
// Whether the allocation asked to fail was reached since then.
bool allocation_failed_on_this_thread();
// Whether a failure can be kept out of the allocations that must not fail (those a destructor makes);
// a test that fails allocations skips itself where it cannot.
bool allocation_failures_are_safe();

}  // namespace ovro_driver_sdk::testing
