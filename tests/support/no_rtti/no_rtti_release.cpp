// Stands in for an outside library built without run-time type information (WebKit's JavaScript engine
// is one) that keeps its objects in std::shared_ptr. Built as a shared library, optimised and without
// sanitizers, as such a library comes.

#include <memory>

namespace {

struct Held {
  virtual ~Held() = default;
  int value = 0;
};

}  // namespace

// Lets go of the last use of an object that weak references still point at: libstdc++ takes its
// out-of-line release then, a function the program that loads this library may answer for.
extern "C" __attribute__((visibility("default"))) int velkor_no_rtti_release_last_use() {
  auto held = std::make_shared<Held>();
  const std::weak_ptr<Held> first = held;
  const std::weak_ptr<Held> second = held;
  held.reset();
  return first.expired() && second.expired() ? 0 : 1;
}
