#include "support/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace support::memory {
namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

}  // namespace

void reserve_large_text(std::string& text, std::size_t size) {
  text.reserve(size);
  // Only whole large pages inside the room can be taken as such; the advice is a hint, and where the
  // system has no large pages the room is filled in small ones as before.
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const auto first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const auto last = (begin + text.capacity()) & ~(kLargePage - 1);
  if (last > first) {
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
}

}  // namespace support::memory
