// The program's operator new and delete, reporting to the allocation meter open on the thread
// (support/allocation_meter.hpp). Every program linking support takes them: the library asks the
// linker for `velkor_counted_new` by name, since a sanitizer's runtime, linked ahead of every archive,
// brings an operator new of its own that would otherwise leave this member untaken. The aligned forms
// are left to the library.

#include <cstdlib>
#include <new>

#include "support/allocation_meter.hpp"

// What the linker is asked for, so that it takes this file's operators into every program.
extern "C" const char velkor_counted_new = 1;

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
