#include "planted_faults.hpp"

#include <climits>
#include <cstring>
#include <thread>

namespace ovro_driver_standin {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

namespace {

// Read through a volatile so that the compiler cannot see the fault coming and fold it away.
volatile int opaque_int = INT_MAX;
int racy_count = 0;

}  // namespace

void plant_at_start(const std::set<std::string>& scenario) {
  if (scenario.contains("plant_leak")) {
    // On a thread of its own that then ends, so no stack or register keeps the pointer reachable.
    std::thread([] {
      char* lost = new char[4321];
      std::memset(lost, 1, 4321);
    }).join();
  }
}

void plant_at_end(const std::set<std::string>& scenario) {
  if (scenario.contains("plant_undefined")) {
    const int overflowed = opaque_int + 1;
    opaque_int = overflowed;
  }
  if (scenario.contains("plant_use_after_free")) {
    int* freed = new int(opaque_int);
    delete freed;
    opaque_int = *freed;
  }
  if (scenario.contains("plant_race")) {
    std::thread other([] { ++racy_count; });
    ++racy_count;
    other.join();
  }
}

#else

void plant_at_start(const std::set<std::string>&) {}
void plant_at_end(const std::set<std::string>&) {}

#endif

}  // namespace ovro_driver_standin
