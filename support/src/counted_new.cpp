// The program's operator new and delete, reporting to the allocation meter open on the thread
// (support/allocation_meter.hpp). This file holds nothing else: a test program that links its own
// replacement (which reports to the meter too) then never takes this archive member, whose symbols
// would clash with it. The aligned forms are left to the library, as that replacement leaves them.

#include <cstdlib>
#include <new>

#include "support/allocation_meter.hpp"

namespace {

void* allocate(std::size_t size) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  if (!support::AllocationMeter::admit(memory)) {
    std::free(memory);
    throw support::AllocationLimitExceeded();
  }
  return memory;
}

void* allocate_or_null(std::size_t size) noexcept {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory != nullptr && !support::AllocationMeter::admit(memory)) {
    std::free(memory);
    return nullptr;
  }
  return memory;
}

void release(void* memory) noexcept {
  support::AllocationMeter::release(memory);
  std::free(memory);
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void operator delete(void* memory) noexcept {
  release(memory);
}
void operator delete[](void* memory) noexcept {
  release(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  release(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  release(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  release(memory);
}
