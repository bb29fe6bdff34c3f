#include "updater/installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "scoped_env.hpp"
#include "support/crypto.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo {
namespace {

std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::size_t entries(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(AppImageReplacement, TheVerifiedPackageTakesThePlaceOfTheOldFileOrNothingChanges) {
  velkor_test::TempDir folder("appimage");
  const auto target = folder.write("VelkorBot.AppImage", "old");
  const std::string package = "#!/bin/sh\nexit 0\n";
  const updater::ExpectedPackage expected{support::crypto::sha256_hex(package), package.size()};

  // A digest that the written file does not match: the old file stays and nothing is left beside it.
  auto wrong = expected;
  wrong.sha256 = support::crypto::sha256_hex(std::string("other"));
  EXPECT_FALSE(updater::replace_file_with_package(target, bytes(package), wrong).has_value());
  EXPECT_EQ(velkor_test::read_file(target), "old");
  EXPECT_EQ(entries(folder.path()), 1u);

  ASSERT_TRUE(updater::replace_file_with_package(target, bytes(package), expected).has_value());
  EXPECT_EQ(velkor_test::read_file(target), package);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(entries(folder.path()), 1u);

  // A folder nobody may write into (root may, so only when not root).
  if (::geteuid() != 0) {
    ::chmod(folder.path().c_str(), 0500);
    EXPECT_FALSE(updater::replace_file_with_package(target, bytes("new"), expected).has_value());
    ::chmod(folder.path().c_str(), 0700);
    EXPECT_EQ(velkor_test::read_file(target), package);
  }
}

TEST(AppImageReplacement, OnlyAnAbsoluteRegularFileNamedByAppImageCounts) {
  velkor_test::TempDir folder("appimage");
  const auto file = folder.write("VelkorBot.AppImage", "x");
  velkor_test::ScopedEnv env;
  env.unset("APPIMAGE");
  EXPECT_EQ(updater::running_appimage(), std::nullopt);
  env.set("APPIMAGE", "");
  EXPECT_EQ(updater::running_appimage(), std::nullopt);
  env.set("APPIMAGE", "VelkorBot.AppImage");
  EXPECT_EQ(updater::running_appimage(), std::nullopt);
  env.set("APPIMAGE", folder.path().string());
  EXPECT_EQ(updater::running_appimage(), std::nullopt);
  env.set("APPIMAGE", file.string());
  EXPECT_EQ(updater::running_appimage(), file);
}

TEST(AppImageReplacement, ARelaunchWithoutARunningAppFails) {
  auto relaunch = updater::relaunch_through([]() -> platform::App* { return nullptr; }, [] {});
  EXPECT_FALSE(relaunch("/bin/true", {}).has_value());
}

}  // namespace
}  // namespace velkor_tarvo
