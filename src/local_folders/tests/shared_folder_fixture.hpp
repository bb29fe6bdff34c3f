#pragma once

// A shared folder "root" with a sibling "root-x" (a name that starts like it) and an outside folder
// beside it, in a temp folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "local_folders/folder_operations.hpp"
#include "local_folders/safe_path.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo::local_folders {

class SharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(shared);
    dir.write("root-x/secret.txt", "secret");
    dir.write("outside/secret.txt", "secret");
  }

  std::filesystem::path write(const std::string& relative, std::string_view bytes) {
    return dir.write(std::filesystem::path("root") / relative, bytes);
  }
  void mkdir(const std::string& relative) { std::filesystem::create_directories(shared / relative); }
  void link(const std::string& relative, const std::filesystem::path& target) {
    std::filesystem::create_symlink(target, shared / relative);
  }

  OpenedLocation root() {
    auto opened = check_shared_root(shared.string());
    EXPECT_TRUE(opened.has_value());
    return opened ? std::move(*opened) : OpenedLocation{};
  }

  velkor_test::TempDir dir{"lf"};
  std::filesystem::path base = std::filesystem::canonical(dir.path());
  std::filesystem::path shared = base / "root";
  std::atomic<bool> stop{false};
};

}  // namespace velkor_tarvo::local_folders
