#include "support/write_lease.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>

#include "eventually.hpp"
#include "support/crypto.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using support::files::WriteLease;

class WriteLeaseTest : public ::testing::Test {
 protected:
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::string read(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  velkor_test::TempDir temp_{"write-lease-test"};
  const fs::path dir_ = temp_.path();
  WriteLease lease_;
};

TEST_F(WriteLeaseTest, AReplaceUnderAnOpenLeaseIsPublished) {
  ASSERT_TRUE(support::files::atomic_replace(lease_, dir_ / "console-url", "https://new.test"));
  EXPECT_EQ(read(dir_ / "console-url"), "https://new.test");
  EXPECT_EQ(listing(), std::set<std::string>{"console-url"});
}

TEST_F(WriteLeaseTest, AReplaceOnceTheLeaseIsClosedLeavesTheTargetAndNoTemporaryFile) {
  ASSERT_TRUE(support::files::atomic_replace(dir_ / "console-url", "https://old.test"));
  ASSERT_TRUE(lease_.close(std::chrono::milliseconds(0)));
  auto replaced = support::files::atomic_replace(lease_, dir_ / "console-url", "https://new.test");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), std::errc::operation_canceled);
  EXPECT_EQ(read(dir_ / "console-url"), "https://old.test");
  EXPECT_EQ(listing(), std::set<std::string>{"console-url"});
}

// A write that was staged while the lease was open, and comes back after the close (a disk that stalled
// it past the hand-over's wait), is not renamed into place.
TEST_F(WriteLeaseTest, AStagedWriteThatComesBackAfterTheCloseIsNotPublished) {
  auto staged = support::files::stage_file(dir_ / "install-id", ".install-id-staged",
                                           support::crypto::as_bytes("di-late"), 0600);
  ASSERT_TRUE(staged);
  ASSERT_TRUE(lease_.close(std::chrono::milliseconds(0)));
  std::error_code folder_flush;
  auto committed = support::files::commit_under(lease_, *staged, folder_flush);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), std::errc::operation_canceled);
  EXPECT_FALSE(fs::exists(dir_ / "install-id"));
}

TEST_F(WriteLeaseTest, TheCloseWaitsForTheHoldUnderWay) {
  auto held = lease_.hold();
  ASSERT_TRUE(held);
  auto closing = std::async(std::launch::async, [this] { return lease_.close(std::chrono::minutes(1)); });
  // The close has begun once no new hold is given; the one under way still keeps it waiting.
  ASSERT_TRUE(velkor_test::eventually([this] { return lease_.closed(); }));
  EXPECT_FALSE(lease_.hold());
  held.reset();
  EXPECT_TRUE(closing.get());
}

TEST_F(WriteLeaseTest, TheCloseEndsAtItsBoundWhileAHoldStaysAndNoHoldIsGivenAfter) {
  auto held = lease_.hold();
  ASSERT_TRUE(held);
  EXPECT_FALSE(lease_.close(std::chrono::milliseconds(10)));
  EXPECT_TRUE(lease_.closed());
  EXPECT_FALSE(lease_.hold());
}

}  // namespace
