#include "support/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps.
std::string vm_flags_at(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
      inside = start <= at && at < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line + " ";
    }
  }
  return {};
}

TEST(LargeText, ReservesRoomAndKeepsWhatIsWritten) {
  struct Case {
    std::string text;
    std::size_t size;
  };
  const Case cases[] = {{"", 0}, {"{\"bytes\":[", 100}, {std::string(5000, 'a'), 10}, {"x", 8u << 20}};
  for (const auto& c : cases) {
    std::string text = c.text;
    support::memory::reserve_large_text(text, c.size);
    EXPECT_EQ(text, c.text);
    EXPECT_GE(text.capacity(), c.size);
  }
}

TEST(LargeText, AsksForLargePagesInsideALargeRoom) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
    GTEST_SKIP() << "this kernel has no transparent large pages";
  }
  constexpr std::size_t kPage = std::size_t{2} << 20;
  std::string text;
  support::memory::reserve_large_text(text, 8 * kPage);
  // The middle of the room lies in a whole large page whatever the room's alignment.
  const char* middle = text.data() + 4 * kPage;
  EXPECT_NE(vm_flags_at(middle).find(" hg "), std::string::npos) << vm_flags_at(middle);
  // A small room stays as it is.
  std::string small;
  support::memory::reserve_large_text(small, 4096);
  EXPECT_EQ(vm_flags_at(small.data()).find(" hg "), std::string::npos);
}

}  // namespace
