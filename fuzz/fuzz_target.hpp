#pragma once

// What every fuzz target shares: a failed property ends the run with its reason, and the inputs the
// reader accepted are counted and printed at exit, so a run shows that the checks behind acceptance
// were reached at all.

#include <cstddef>
#include <initializer_list>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void fail(const char* property) {
  std::fprintf(stderr, "property failed: %s\n", property);
  std::fflush(stderr);
  std::abort();
}

inline void check(bool holds, const char* property) {
  if (!holds) {
    fail(property);
  }
}

class AcceptedCount {
 public:
  ~AcceptedCount() { std::fprintf(stderr, "accepted inputs: %llu\n", static_cast<unsigned long long>(count_)); }
  void add() { ++count_; }

 private:
  std::uint64_t count_ = 0;
};

// Call once for each input the reader under test accepted.
inline void accepted() {
  static AcceptedCount count;
  count.add();
}

// For targets with several readers: the first byte picks the reader, the rest is its input.
using Reader = void (*)(std::string_view input);
inline int by_first_byte(const std::uint8_t* data, std::size_t size, std::initializer_list<Reader> readers) {
  if (size > 0) {
    readers.begin()[data[0] % readers.size()](text_of(data + 1, size - 1));
  }
  return 0;
}

}  // namespace fuzz
