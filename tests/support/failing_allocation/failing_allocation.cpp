#include "failing_allocation.hpp"

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

// The program is linked with malloc wrapped (see tests/support/CMakeLists.txt): every call that the code
// linked into it makes to malloc comes here first, and the C library's allocator is reached as __real_malloc.
// The program's operator new (support's counted one) is such code, so what it hands out comes here too.
// Calls from shared libraries are not seen; the allocation table's completion row fails should the kit's
// own copies go unseen too.
extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __wrap_malloc(std::size_t size);

namespace ovro_driver_sdk::testing {
namespace {

thread_local std::size_t countdown = 0;
thread_local std::size_t allocated = 0;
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

// Whether a frame on this thread's stack belongs to a function whose exported name holds `name`.
bool within(const char* name) {
  void* frames[64];
  const int depth = ::backtrace(frames, 64);
  for (int i = 0; i < depth; ++i) {
    Dl_info info{};
    if (::dladdr(frames[i], &info) != 0 && info.dli_sname != nullptr &&
        std::strstr(info.dli_sname, name) != nullptr) {
      return true;
    }
  }
  return false;
}

// Failures asked for on whichever thread runs a given function: its name, and the count of its
// allocations left before the one that fails. The stack is walked only while one is asked for; the walk
// may allocate itself, and those allocations are let through.
std::mutex within_mutex;
std::atomic<const char*> within_name{nullptr};
std::size_t within_countdown = 0;
bool within_failed = false;
thread_local bool walking = false;

bool fails_within() {
  const char* name = within_name.load();
  if (name == nullptr || walking) {
    return false;
  }
  walking = true;
  const bool inside = within(name) && !destroying_json();
  walking = false;
  if (!inside) {
    return false;
  }
  std::lock_guard lock(within_mutex);
  if (within_countdown == 0 || --within_countdown != 0) {
    return false;
  }
  within_failed = true;
  within_name.store(nullptr);
  return true;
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
  if (fails_within()) {
    return true;
  }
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

}  // namespace

void fail_allocation_on_this_thread(std::size_t n) {
  countdown = n;
  failed = false;
}

bool allocation_failed_on_this_thread() {
  return failed;
}

void fail_allocation_within(const char* function, std::size_t n) {
  {
    void* warm[1];
    (void)::backtrace(warm, 1);  // loads the unwinder now, not inside an allocation
  }
  std::lock_guard lock(within_mutex);
  within_countdown = n;
  within_failed = false;
  within_name.store(n == 0 ? nullptr : function);
}

bool allocation_within_failed() {
  std::lock_guard lock(within_mutex);
  return within_failed;
}

std::size_t allocated_on_this_thread() {
  return allocated;
}

bool allocation_failures_are_safe() {
  static const bool named = program_frames_named();
  return named;
}

}  // namespace ovro_driver_sdk::testing

void* __wrap_malloc(std::size_t size) {
  if (ovro_driver_sdk::testing::fails_now()) {
    return nullptr;
  }
  ovro_driver_sdk::testing::allocated += size;
  return __real_malloc(size);
}
