// The allocation meter counts what operator new hands out on its thread while it is open, refuses an
// allocation that would take it past its bound, counts but never refuses inside UnrefusedAllocations,
// and gives what it still holds to the meter it stood in for.

#include "support/allocation_meter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(AllocationMeter, CountsWhatIsHeldAndRefusesPastItsBound) {
  support::AllocationMeter meter(kMiB);
  auto held = std::make_unique<std::vector<char>>(512 * 1024);
  EXPECT_GE(meter.live(), 512 * 1024);
  EXPECT_THROW(
      {
        std::vector<char> large(kMiB);
        (void)large;
      },
      support::AllocationLimitExceeded);
  const std::int64_t before = meter.live();
  held.reset();
  EXPECT_LE(meter.live(), before - 512 * 1024);
  EXPECT_FALSE(meter.over());
}

TEST(AllocationMeter, CountsButNeverRefusesInsideAnUnrefusedStretch) {
  support::AllocationMeter meter(kMiB);
  {
    support::UnrefusedAllocations unrefused;
    std::vector<char> large(2 * kMiB);
    EXPECT_GE(meter.live(), static_cast<std::int64_t>(2 * kMiB));
  }
  EXPECT_TRUE(meter.over()) << "what was held at once counts after the stretch";
  EXPECT_LT(meter.live(), static_cast<std::int64_t>(kMiB));
}

TEST(AllocationMeter, AnInnerMeterHandsWhatItHoldsToTheOuter) {
  support::AllocationMeter outer(8 * kMiB);
  std::unique_ptr<std::vector<char>> kept;
  {
    support::AllocationMeter inner(4 * kMiB);
    kept = std::make_unique<std::vector<char>>(kMiB);
    EXPECT_EQ(support::AllocationMeter::current(), &inner);
  }
  EXPECT_EQ(support::AllocationMeter::current(), &outer);
  EXPECT_GE(outer.live(), static_cast<std::int64_t>(kMiB));
  EXPECT_GE(outer.peak(), static_cast<std::int64_t>(kMiB));
}

TEST(AllocationMeter, CountsOnlyItsOwnThread) {
  support::AllocationMeter meter(kMiB);
  std::thread other([] { std::vector<char> large(4 * kMiB); });
  other.join();
  EXPECT_LT(meter.live(), static_cast<std::int64_t>(kMiB));
  EXPECT_FALSE(meter.over());
}

}  // namespace
