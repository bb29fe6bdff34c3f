#include "ovro_driver_sdk/driver_helper.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "fake_daemon.hpp"
#include "temp_dir.hpp"

namespace {

using namespace ovro_driver_sdk;
namespace fs = std::filesystem;

const fs::path kSigned = fs::path(VELKOR_BINARY_DIR) / "src" / "desktop";

// A resource folder holding a copy of the signed stand-in, which a case may then spoil.
class DriverHelperTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(desktop());
    fs::copy_file(kSigned / "ovro-driver", driver());
    fs::copy_file(kSigned / "ovro-driver.minisig", signature());
    ::chmod(driver().c_str(), 0755);
  }

  fs::path resources() const { return dir_.path(); }
  fs::path desktop() const { return dir_.path() / "desktop"; }
  fs::path driver() const { return desktop() / "ovro-driver"; }
  fs::path signature() const { return desktop() / "ovro-driver.minisig"; }

  void replace_with(const std::string& bytes) {
    fs::remove(driver());
    std::ofstream(driver(), std::ios::binary) << bytes;
    ::chmod(driver().c_str(), 0755);
  }

  std::string bytes() const { return velkor_test::read_file(driver()); }

  velkor_test::TempDir dir_{"ovro"};
};

TEST_F(DriverHelperTest, GenuineSignedDriverIsAcceptedAndItsDescriptorKept) {
  auto helper = locate_verified_driver_helper(resources());
  ASSERT_TRUE(helper);
  EXPECT_EQ(helper->path, driver());
  ASSERT_TRUE(helper->file.valid());
  EXPECT_TRUE(verify_driver_helper_file(helper->file.get(), helper->path))
      << "re-verification on the kept descriptor";
  EXPECT_NE(::fcntl(helper->file.get(), F_GETFD) & FD_CLOEXEC, 0) << "not inherited by children";
}

TEST_F(DriverHelperTest, RefusalTable) {
  struct Case {
    const char* what;
    std::function<void(DriverHelperTest&)> spoil;
  };
  const Case cases[] = {
      {"missing file", [](auto& t) { fs::remove(t.driver()); }},
      {"missing desktop folder", [](auto& t) { fs::remove_all(t.desktop()); }},
      {"symbolic link to the genuine file",
       [](auto& t) {
         fs::rename(t.driver(), t.resources() / "real");
         fs::create_symlink(t.resources() / "real", t.driver());
       }},
      {"second hard link", [](auto& t) { fs::create_hard_link(t.driver(), t.resources() / "twin"); }},
      {"one byte more", [](auto& t) { t.replace_with(t.bytes() + "x"); }},
      {"one byte less",
       [](auto& t) {
         auto b = t.bytes();
         b.pop_back();
         t.replace_with(b);
       }},
      {"one flipped byte",
       [](auto& t) {
         auto b = t.bytes();
         b[b.size() / 2] ^= 0x01;
         t.replace_with(b);
       }},
      {"missing signature", [](auto& t) { fs::remove(t.signature()); }},
      {"signature by another key",
       [](auto& t) {
         auto key = t.resources() / "other.key";
         auto pub = t.resources() / "other.pub";
         std::string make = "minisign -G -W -p " + pub.string() + " -s " + key.string() +
                            " </dev/null >/dev/null 2>&1 && minisign -S -s " + key.string() + " -m " +
                            t.driver().string() + " -x " + t.signature().string() +
                            " </dev/null >/dev/null 2>&1";
         fs::remove(t.signature());
         ASSERT_EQ(std::system(make.c_str()), 0);
       }},
      {"signature with an edited trusted comment",
       [](auto& t) {
         std::string text = velkor_test::read_file(t.signature());
         auto at = text.find("\ntrusted comment: ") + 18;
         text.insert(at, "x");
         std::ofstream(t.signature(), std::ios::trunc) << text;
       }},
      {"group-writable file", [](auto& t) { ::chmod(t.driver().c_str(), 0775); }},
      {"world-writable file", [](auto& t) { ::chmod(t.driver().c_str(), 0757); }},
      {"directory",
       [](auto& t) {
         fs::remove(t.driver());
         fs::create_directory(t.driver());
       }},
      {"named pipe",
       [](auto& t) {
         fs::remove(t.driver());
         ASSERT_EQ(::mkfifo(t.driver().c_str(), 0600), 0);
       }},
      {"named pipe as the signature",
       [](auto& t) {
         fs::remove(t.signature());
         ASSERT_EQ(::mkfifo(t.signature().c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(desktop());
    fs::remove_all(resources() / "real");
    fs::remove_all(resources() / "twin");
    SetUp();
    ASSERT_TRUE(locate_verified_driver_helper(resources())) << "the fresh copy is genuine";
    c.spoil(*this);
    EXPECT_FALSE(locate_verified_driver_helper(resources()));
  }
}

TEST_F(DriverHelperTest, PinnedValuesAreTheSignedBuild) {
  const auto& pins = pinned_driver_helper();
  EXPECT_EQ(pins.size, fs::file_size(kSigned / "ovro-driver"));
  EXPECT_EQ(pins.sha256.size(), 64u);
  EXPECT_EQ(pins.sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
  DriverHelperPins other = pins;
  other.sha256[0] = other.sha256[0] == '0' ? '1' : '0';
  auto file = open_no_reparse(driver());
  ASSERT_TRUE(file);
  EXPECT_TRUE(verify_driver_helper_file(file->get(), driver(), pins));
  EXPECT_FALSE(verify_driver_helper_file(file->get(), driver(), other));
}

}  // namespace
