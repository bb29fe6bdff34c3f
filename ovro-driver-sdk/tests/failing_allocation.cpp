#include "failing_allocation.hpp"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <new>

// The program is linked with malloc wrapped (see its CMakeLists.txt): every call the program's own code
// makes to malloc comes here first, and the C library's allocator is reached as __real_malloc.
extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __wrap_malloc(std::size_t size);

namespace ovro_driver_sdk::testing {
namespace {

thread_local std::size_t countdown = 0;
thread_local bool failed = false;

// The JSON library allocates while it destroys a value, in a destructor that cannot throw: a failure
// there ends any program, whatever the code around it does. Such an allocation goes through, and the
// next one fails in its place.
bool destroying_json() {
  void* frames[64];
  const int depth = ::backtrace(frames, 64);
  for (int i = 0; i < depth; ++i) {
    Dl_info info{};
    if (::dladdr(frames[i], &info) != 0 && info.dli_sname != nullptr &&
        std::strstr(info.dli_sname, "10json_value7destroy") != nullptr) {
      return true;
    }
  }
  return false;
}

// The look-up above only sees a frame if the program exports its symbols; without them it would miss
// every such allocation and fail it.
bool program_frames_named() {
  Dl_info info{};
  return ::dladdr(reinterpret_cast<void*>(&fail_allocation_on_this_thread), &info) != 0 &&
         info.dli_saddr == reinterpret_cast<void*>(&fail_allocation_on_this_thread) &&
         info.dli_sname != nullptr;
}

// Whether this allocation, through operator new or malloc alike, is the one asked to fail.
bool fails_now() {
  if (countdown != 0 && --countdown == 0) {
    if (destroying_json()) {
      countdown = 1;
    } else {
      failed = true;
      return true;
    }
  }
  return false;
}

void* allocate(std::size_t size) {
  if (fails_now()) {
    throw std::bad_alloc();
  }
  if (void* memory = __real_malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

void* allocate_or_null(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void fail_allocation_on_this_thread(std::size_t n) {
  countdown = n;
  failed = false;
}

bool allocation_failed_on_this_thread() {
  return failed;
}

bool allocation_failures_are_safe() {
  static const bool named = program_frames_named();
  return named;
}

}  // namespace ovro_driver_sdk::testing

void* __wrap_malloc(std::size_t size) {
  return ovro_driver_sdk::testing::fails_now() ? nullptr : __real_malloc(size);
}

// The aligned forms are left to the library: none of them is replaced, so each pair stays matched.
void* operator new(std::size_t size) {
  return ovro_driver_sdk::testing::allocate(size);
}
void* operator new[](std::size_t size) {
  return ovro_driver_sdk::testing::allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return ovro_driver_sdk::testing::allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ovro_driver_sdk::testing::allocate_or_null(size);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
