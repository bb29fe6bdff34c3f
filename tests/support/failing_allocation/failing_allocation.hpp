#pragma once

// Allocation failures on demand, for this test program only: it wraps the malloc its own code calls
// (the program's operator new among it) with an allocator that fails when a test asks, on the thread
// that asks, and otherwise allocates as usual.

#include <cstddef>

namespace ovro_driver_sdk::testing {

// The `n`th allocation on this thread, counted from now, fails: through operator new it throws
// std::bad_alloc, through malloc it answers NULL. 0 lets every allocation through again.
void fail_allocation_on_this_thread(std::size_t n);
// Whether the allocation asked to fail was reached since then.
bool allocation_failed_on_this_thread();
// The `n`th allocation, on any thread, made while a function whose exported name holds `function` is
// running fails, as above; then, or with 0, every allocation goes through again.
void fail_allocation_within(const char* function, std::size_t n);
// Whether the allocation asked to fail within that function was reached since then.
bool allocation_within_failed();
// The bytes allocated on this thread, through operator new and malloc, since the program started: the
// difference of two readings is what the code between them allocated, freed or not.
std::size_t allocated_on_this_thread();
// Whether a failure can be kept out of the allocations that must not fail (those a destructor makes);
// a test that fails allocations skips itself where it cannot.
bool allocation_failures_are_safe();

}  // namespace ovro_driver_sdk::testing
