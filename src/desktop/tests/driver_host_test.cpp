#include "desktop/driver_host.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velkor_tarvo::desktop {
namespace {

// The build signs the stand-in driver into the app's resource folder, the folder of its executable.
TEST(DriverHostService, VerifiesTheDriverShippedBesideTheAppAndNothingElse) {
  KitDriverHost host;
  const std::filesystem::path resources = std::filesystem::path(VELKOR_BINARY_DIR) / "src";
  const auto verified = host.locate_verified_driver_helper(resources);
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(verified->path, resources / "desktop" / "ovro-driver");
  EXPECT_GE(verified->file.get(), 0);

  EXPECT_FALSE(
      host.locate_verified_driver_helper(std::filesystem::path(VELKOR_BINARY_DIR) / "no-such-folder"));
}

}  // namespace
}  // namespace velkor_tarvo::desktop
